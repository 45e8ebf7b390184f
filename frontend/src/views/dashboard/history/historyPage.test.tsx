// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../../bridge/platform";
import { formatLocale } from "../../../calls/format";
import { failure, installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import type { HistoryEntry } from "../../../ui/dashboard/watchers";
import { clearWarning, dayGroups, historyFigures, historySubtitle, startPhraseParts } from "./history";
import { HistoryPage } from "./HistoryPage";

const NOW = new Date(2026, 11, 17, 15, 0); // a Thursday
const at = (d: Date) => String(Math.floor(d.getTime() / 1000));
const entry = (id: string, when: Date | string, text = `words of ${id}`, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  timestamp: typeof when === "string" ? when : at(when),
  text,
  duration_secs: 12,
  language: "en",
  ...extra,
});

describe("the history's figures and groups", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    formatLocale.value = "en-US";
  });
  afterEach(() => vi.useRealTimers());

  it.each<[number, string]>([
    [0, "—"],
    [39, "< 1 min"],
    [40, "≈ 1 min"],
    [400, "≈ 10 min"],
  ])("%i words save %j of typing", (words, saved) => {
    const e = entry("a", NOW, Array(words).fill("w").join(" "));
    expect(historyFigures([e], NOW.getTime())).toMatchObject({ words, typingSaved: saved });
  });

  it.each<[Date[], string]>([
    [[NOW], "1 dictation"],
    [[NOW, new Date(2026, 11, 14, 0, 0)], "2 dictations"],
    // Sunday before the Monday that starts this week.
    [[new Date(2026, 11, 13, 23, 59)], "0 dictations"],
  ])("entries at %j count %j this week", (times, text) => {
    expect(historyFigures(times.map((t, i) => entry(String(i), t)), NOW.getTime()).thisWeek).toBe(text);
  });

  it("cuts the entries into runs of one day, an unreadable time under Earlier", () => {
    const list = [entry("1", NOW), entry("2", new Date(2026, 11, 17, 8)), entry("3", new Date(2026, 11, 16, 22)), entry("4", new Date(2026, 11, 1, 9)), entry("5", "not a time")];
    expect(dayGroups(list, NOW.getTime()).map((g) => [g.heading, g.entries.map((e) => e.id)])).toEqual([
      ["Today", ["1", "2"]],
      ["Yesterday", ["3"]],
      ["Tuesday, December 1", ["4"]],
      ["Earlier", ["5"]],
    ]);
  });

  it.each([
    [true, "Everything you've dictated, on every computer you sign in on.", "Your whole history is deleted from this computer and your account, so it's gone on every computer. This can't be undone."],
    [false, "Everything you've dictated or transcribed. New dictations stay on this computer.", "Your whole history is deleted from this computer, and from your account if it was saved there. This can't be undone."],
  ])("with sync %s the texts read as they should", (sync, subtitle, warning) => {
    expect(historySubtitle(sync, "computer")).toBe(subtitle);
    expect(clearWarning(sync, "computer")).toBe(warning);
  });

  it.each([
    ["hold Ctrl+Super", ["Hold", "Ctrl+Super"]],
    ["press Ctrl+Shift+K", ["Press", "Ctrl+Shift+K"]],
  ])("the start phrase %j splits into %j", (phrase, parts) => expect(startPhraseParts(phrase)).toEqual(parts));
});

describe("the history page", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let history: HistoryEntry[];
  let settings: Record<string, unknown>;
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
    });
  const wait = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const button = (label: string) =>
    Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement | undefined;
  const shownIds = () => Array.from(root.querySelectorAll(".dv2-entry .dv2-entry-text")).map((t) => t.textContent);
  const type = async (value: string) => {
    const input = root.querySelector<HTMLInputElement>("#hsearch")!;
    await act(() => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await wait(200);
    await settle();
  };
  const mount = async () => {
    await act(() => render(<HistoryPage />, root));
    await settle();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    formatLocale.value = "en-US";
    resetPlatformForTests("linux");
    // Oldest first, as the back-end keeps them.
    history = [entry("old", new Date(2026, 11, 16, 9), "Walked the dog"), entry("new", new Date(2026, 11, 17, 9), "Booked the flights")];
    settings = { sync_history: true, hotkey: "Fn" };
    host = installFakeHost({
      get_history_cmd: () => history,
      get_settings_cmd: () => settings,
      sync_history_now: () => {
        throw "offline";
      },
      search_history_cmd: ({ query }) => history.filter((e) => e.text.includes(String(query))),
      delete_history_entry_cmd: ({ id }) => {
        history = history.filter((e) => e.id !== id);
        return null;
      },
      clear_history_cmd: () => {
        history = [];
        return null;
      },
    });
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    vi.useRealTimers();
  });

  it("shows the entries newest first by day, syncs once, and shows the figures", async () => {
    await mount();
    expect(host.namesCalled().filter((n) => n === "sync_history_now")).toHaveLength(1);
    expect(Array.from(root.querySelectorAll(".dv2-day-heading")).map((h) => h.textContent)).toEqual(["Today", "Yesterday"]);
    expect(shownIds()).toEqual(["Booked the flights", "Walked the dog"]);
    expect(root.querySelector(".dv2-entry-time")!.textContent).toBe("9:00 AM");
    expect(Array.from(root.querySelectorAll(".dv2-stat b")).map((b) => b.textContent)).toEqual(["2 dictations", "6", "< 1 min"]);
    expect(root.textContent).toContain("Everything you've dictated, on every computer you sign in on.");
  });

  it("the meta line: a dictation's duration, an upload's beside its name, the tags", async () => {
    history = [
      entry("d", NOW, "one two", { duration_secs: 0, language: "de", recovered: true, device_name: "Work laptop" }),
      entry("u", new Date(2026, 11, 17, 8), "three", { source: "upload", file_name: "talk.m4a", duration_secs: 180 }),
    ];
    await mount();
    const metas = Array.from(root.querySelectorAll(".dv2-entry-meta")).map((m) => Array.from(m.children).map((c) => c.textContent));
    expect(metas).toEqual([["2 words · 0 s", "DE", "Sent when back online", "From Work laptop"], ["1 word"]]);
    expect(root.querySelector(".dv2-entry-upload")!.textContent).toBe("Uploadtalk.m4a · 3 min");
    expect(button("Delete this transcript")).toBeDefined();
    expect(button("Copy this dictation")).toBeDefined();
    expect(root.querySelector(".dv2-tag.amber")!.getAttribute("title")).toBe("Recorded while offline, sent when you were back online");
  });

  it("an entry without a readable time has no time and passes only All time", async () => {
    history = [entry("x", "someday", "Lost in time")];
    await mount();
    expect(root.querySelector(".dv2-day-heading")!.textContent).toBe("Earlier");
    expect(root.querySelector(".dv2-entry-time")!.textContent).toBe("");
    await act(() => button("This month")!.click());
    expect(root.textContent).toContain("Nothing on those dates");
    await act(() => button("Show all time")!.click());
    expect(shownIds()).toEqual(["Lost in time"]);
  });

  it("26 entries give two pages; a query brings the first page back", async () => {
    history = Array.from({ length: 26 }, (_, i) => entry(`e${i}`, new Date(2026, 11, 10, 8, i), `entry ${i}`));
    await mount();
    expect(root.querySelector(".dv2-pager")!.textContent).toContain("1–25 of 26");
    await act(() => button("Next page")!.click());
    expect(root.querySelector(".dv2-pager")!.textContent).toContain("26–26 of 26");
    expect(button("Next page")!.disabled).toBe(true);
    expect(shownIds()).toEqual(["entry 0"]);
    await type("entry");
    expect(root.querySelector(".dv2-pager")!.textContent).toContain("1–25 of 26");
    expect(shownIds()[0]).toBe("entry 25");
  });

  it("search results answered oldest first are listed newest first", async () => {
    await mount();
    await type("the");
    expect(host.calls.filter((c) => c.name === "search_history_cmd").map((c) => c.args)).toEqual([{ query: "the" }]);
    expect(shownIds()).toEqual(["Booked the flights", "Walked the dog"]);
    await type("zebra");
    expect(root.textContent).toContain("Nothing mentions “zebra”");
    expect(root.textContent).toContain("Try another word.");
    await type("  ");
    expect(shownIds()).toHaveLength(2);
  });

  it("waits for a pause in typing before it searches", async () => {
    await mount();
    const input = root.querySelector<HTMLInputElement>("#hsearch")!;
    for (const v of ["w", "wa", "wal"]) {
      await act(() => {
        input.value = v;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await wait(100);
    }
    expect(host.calls.filter((c) => c.name === "search_history_cmd")).toHaveLength(0);
    await wait(100);
    expect(host.calls.filter((c) => c.name === "search_history_cmd").map((c) => c.args)).toEqual([{ query: "wal" }]);
  });

  it("when the search command fails, a query in capitals still finds the word in small letters", async () => {
    host.handle("search_history_cmd", () => {
      throw "search broke";
    });
    await mount();
    await type("DOG");
    expect(shownIds()).toEqual(["Walked the dog"]);
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("deleting while a search is active folds the row away, then removes the entry from the results too", async () => {
    await mount();
    await type("the");
    await act(() => button("Delete this dictation")!.click());
    await act(() => button("Delete")!.click());
    await settle();
    const row = root.querySelector<HTMLElement>(".dv2-entry")!;
    expect(row.getAnimations().map((a) => (a.effect as KeyframeEffect).getTiming().duration)).toEqual([150]);
    // The page's animations run on the document's own clock.
    await vi.waitFor(() => expect(shownIds()).toEqual(["Walked the dog"]), { timeout: 5000, interval: 50 });
    expect(host.calls.find((c) => c.name === "delete_history_entry_cmd")!.args).toEqual({ id: "new" });
    await type("");
    expect(shownIds()).toEqual(["Walked the dog"]);
  });

  it("with reduced motion a deleted row goes at once, without animation", async () => {
    const real = window.matchMedia;
    window.matchMedia = ((q: string) => ({ matches: q.includes("reduce"), addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    try {
      await mount();
      await act(() => button("Delete this dictation")!.click());
      await act(() => button("Delete")!.click());
      await settle();
      expect(shownIds()).toEqual(["Walked the dog"]);
    } finally {
      window.matchMedia = real;
    }
  });

  it("one row's confirmation at a time; a failed delete keeps the row and says why", async () => {
    host.handle("delete_history_entry_cmd", () => {
      throw failure("not_found", "Entry not found");
    });
    await mount();
    const [first, second] = Array.from(root.querySelectorAll<HTMLButtonElement>("button")).filter((b) => b.textContent === "Delete…");
    await act(() => first.click());
    await act(() => second.click());
    expect(Array.from(root.querySelectorAll("button")).filter((b) => b.textContent === "Delete")).toHaveLength(1);
    await act(() => button("Delete")!.click());
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain("Couldn't delete it: Entry not found");
    expect(shownIds()).toHaveLength(2);
  });

  it("clearing the history empties the list at once and shows the empty text", async () => {
    settings = { sync_history: false, hotkey: "Fn" };
    await mount();
    await act(() => button("Clear history…")!.click());
    expect(root.textContent).toContain("Your whole history is deleted from this computer, and from your account if it was saved there.");
    await act(() => button("Clear history")!.click());
    await settle();
    expect(root.textContent).toContain("Nothing here yet");
    expect(root.querySelector(".dv2-empty-text")!.innerHTML).toBe("Hold <b>Ctrl+Super</b> in any app and speak. What you say is typed in for you, and kept here.");
    expect(button("Clear history…")).toBeUndefined();
  });

  it("a failed clear keeps the confirmation open", async () => {
    host.handle("clear_history_cmd", () => {
      throw "disk full";
    });
    await mount();
    await act(() => button("Clear history…")!.click());
    await act(() => button("Clear history")!.click());
    await settle();
    expect(root.textContent).toContain("Couldn't clear your history: disk full");
    expect(button("Clear history")).toBeDefined();
  });

  it("a failed load says so; before the first answer it shows the loading state", async () => {
    let answer: (v: unknown) => void = () => {};
    host.handle("get_history_cmd", () => new Promise((r) => (answer = r)));
    await mount();
    expect(root.textContent).toContain("Loading your history…");
    host.handle("get_history_cmd", () => {
      throw "unreadable";
    });
    await act(() => host.fire("history-changed"));
    await wait(300);
    expect(root.textContent).toContain("Couldn't read your history on this computer: unreadable");
    answer([]);
  });

  it("a configured shortcut is named in the empty text", async () => {
    history = [];
    settings = { hotkey: "CmdOrCtrl+Shift+K" };
    await mount();
    expect(root.querySelector(".dv2-empty-text")!.innerHTML).toBe("Press <b>Ctrl+Shift+K</b> in any app and speak. What you say is typed in for you, and kept here.");
  });
});
