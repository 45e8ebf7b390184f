// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../../bridge/platform";
import { installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import { AUTOSTART_KEY, JournalPage, rejectedNote } from "./JournalPage";
import { syncTag } from "./JournalParts";
import { JournalKey, JournalStore, pageDeps, type JournalStatus } from "./journalStore";

describe("the sync status tag", () => {
  const s = (state: JournalStatus["state"], pending = 0, rejected = 0): JournalStatus => ({ state, pending, rejected, lastSyncedAt: null });
  it.each<[JournalStatus, string, string]>([
    [s("saved"), "green", "Saved to your account"],
    [s("saved", 0, 1), "amber", "1 change only on this computer"],
    [s("saved", 0, 3), "amber", "3 changes only on this computer"],
    [s("saving", 2), "neutral", "Saving to your account…"],
    [s("saving"), "neutral", "Syncing…"],
    [s("offline", 2), "amber", "Offline · 2 changes waiting"],
    [s("offline"), "amber", "Offline"],
    [s("error", 1), "amber", "Not saved yet · 1 change waiting"],
    [s("error"), "amber", "Can't reach Talvoruna · retrying"],
    [s("signed-out", 1), "amber", "Signed out · 1 change waiting"],
    [s("signed-out"), "amber", "Signed out · on this computer"],
  ])("%j → %s %s", (status, look, text) => {
    expect(syncTag(status, "computer")).toMatchObject({ look, text });
  });
  it.each([
    [1, "One change couldn't be saved to your account (too long, or the page is full), so it's kept on this computer only. Edit or shorten it, or start a new page."],
    [2, "2 changes couldn't be saved to your account (too long, or the page is full), so they're kept on this computer only. Edit or shorten them, or start a new page."],
  ])("the refused note for %i", (n, note) => {
    expect(rejectedNote(n, "computer")).toBe(note);
  });
});

describe("the journal page", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let store: JournalStore;
  let heard: string | Error;
  const storage = () => localStorage;
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
    });
  const button = (label: string) =>
    Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement;
  const key = async (target: EventTarget, k: string) => {
    await act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
    await settle();
  };
  const type = async (input: HTMLInputElement, value: string) => {
    await act(() => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const mount = async () => {
    await act(() => render(<JournalPage store={store} />, root));
    await settle();
  };
  const listed = () => Array.from(root.querySelectorAll(".dv2-journal-pick")).map((b) => [b.querySelector(".dv2-journal-title")!.textContent, b.querySelector(".dv2-journal-first")!.textContent]);
  const paperTexts = () => Array.from(root.querySelectorAll(".dv2-journal-text")).map((p) => p.textContent);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 17, 9, 30));
    resetPlatformForTests("linux");
    localStorage.clear();
    sessionStorage.clear();
    heard = "Walked the dog";
    host = installFakeHost({
      start_recording_cmd: () => null,
      stop_and_transcribe_cmd: () => {
        if (heard instanceof Error) throw heard.message;
        return heard;
      },
    });
    // Signed out: everything stays on this computer.
    store = new JournalStore({ ...pageDeps(), storage: storage(), win: new EventTarget(), token: async () => null, onSignedIn: () => () => {} });
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    vi.useRealTimers();
  });

  it("with no page yet it offers to start one; a typed entry goes to today's page", async () => {
    await mount();
    expect(root.textContent).toContain("No pages yet");
    expect(root.textContent).toContain("Click the dark bar, hold Ctrl+Super and talk about your day.");
    expect(root.textContent).toContain("Signed out · on this computer");
    const input = root.querySelector<HTMLInputElement>("#dv2-composer-text")!;
    await type(input, "  First words  ");
    await key(input, "Enter");
    expect(paperTexts()).toEqual(["First words"]);
    expect(listed()).toEqual([["Untitled", "First words"]]);
    expect(root.textContent).toContain("You're signed out. Your latest changes are kept on this computer and go to your account when you sign in again.");
  });

  it("an entry spoken while yesterday's page shows, with none selected, goes to today's page and selects it", async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 20));
    const yesterday = store.create();
    store.addEntry(yesterday.id, "Yesterday's words");
    vi.setSystemTime(new Date(2026, 11, 17, 9, 30));
    await mount();
    expect(paperTexts()).toEqual(["Yesterday's words"]);
    await act(() => button("Talk about your day").click());
    await settle();
    expect(host.namesCalled()).toContain("start_recording_cmd");
    expect(root.textContent).toContain("Listening… 0:00");
    await advance(7000);
    expect(root.textContent).toContain("Listening… 0:07 — tap the square or press Return when you're done");
    // Enter in any field of the page stops the recording.
    await key(root.querySelector("#jsearch")!, "Enter");
    expect(paperTexts()).toEqual(["Walked the dog"]);
    expect(listed()).toEqual([
      ["Untitled", "Walked the dog"],
      ["Untitled", "Yesterday's words"],
    ]);
  });

  it.each([
    ["", "Nothing was heard. Try again a little closer to the mic."],
    [new Error("Recording too short"), "Couldn't write that down: Recording too short"],
  ])("a recording that gives %j shows %s", async (answer, shown) => {
    heard = answer;
    await mount();
    await act(() => button("Talk about your day").click());
    await settle();
    await key(window, "Escape");
    expect(root.querySelector(".dv2-composer-error")!.textContent).toBe(shown);
    expect(root.querySelector("#dv2-composer-text")).not.toBeNull();
  });

  it("the home card's autostart starts recording once, and the key is removed", async () => {
    sessionStorage.setItem(AUTOSTART_KEY, "1");
    await mount();
    expect(sessionStorage.getItem(AUTOSTART_KEY)).toBeNull();
    expect(host.namesCalled().filter((n) => n === "start_recording_cmd")).toHaveLength(1);
    render(null, root);
    await mount();
    expect(host.namesCalled().filter((n) => n === "start_recording_cmd")).toHaveLength(1);
  });

  it("searching finds a word only in an entry; a full page refuses the next entry under the composer", async () => {
    const a = store.create();
    store.rename(a.id, "Alpha");
    store.addEntry(a.id, "the zebra crossing");
    vi.setSystemTime(new Date(2026, 11, 17, 9, 40));
    const b = store.create();
    for (let i = 0; i < 200; i++) store.addEntry(b.id, `line ${i}`);
    await mount();
    await type(root.querySelector<HTMLInputElement>("#jsearch")!, "ZEBRA");
    expect(listed()).toEqual([["Alpha", "the zebra crossing"]]);
    await type(root.querySelector<HTMLInputElement>("#jsearch")!, "nothing like it ");
    expect(root.textContent).toContain("Nothing mentions “nothing like it”");
    await type(root.querySelector<HTMLInputElement>("#jsearch")!, "");
    // The full page was written last, so it is listed first.
    expect(listed()[0][0]).toBe("Untitled");
    await act(() => (root.querySelectorAll(".dv2-journal-pick")[0] as HTMLButtonElement).click());
    const input = root.querySelector<HTMLInputElement>("#dv2-composer-text")!;
    await type(input, "one more");
    await key(input, "Enter");
    expect(root.querySelector(".dv2-composer-error")!.textContent).toBe("Couldn't save that: This page is full. Start a new page.");
  });

  it("the title field saves on leaving, Escape puts the saved title back, and 200 characters from the service show whole", async () => {
    const p = store.create();
    await mount();
    const field = root.querySelector<HTMLInputElement>(".dv2-title-input")!;
    expect(field.maxLength).toBe(120);
    await type(field, "Sunday");
    await act(() => void field.dispatchEvent(new FocusEvent("blur")));
    await settle();
    expect(store.list()[0].title).toBe("Sunday");
    await type(field, "Changed my mind");
    await key(field, "Escape");
    await act(() => void field.dispatchEvent(new FocusEvent("blur")));
    await settle();
    expect([store.list()[0].title, root.querySelector<HTMLInputElement>(".dv2-title-input")!.value]).toEqual(["Sunday", "Sunday"]);
    store.rename(p.id, "T".repeat(200));
    await settle();
    expect(root.querySelector<HTMLInputElement>(".dv2-title-input")!.value).toHaveLength(200);
  });

  it("13 pages give two list pages; the second shows 13–13 of 13", async () => {
    for (let d = 1; d <= 13; d++) {
      vi.setSystemTime(new Date(2026, 11, d, 10));
      store.create();
    }
    await mount();
    expect(root.querySelector(".dv2-pager")!.textContent).toContain("1–12 of 13");
    await act(() => button("Next page").click());
    expect(root.querySelector(".dv2-pager")!.textContent).toContain("13–13 of 13");
    expect(root.querySelectorAll(".dv2-journal-pick")).toHaveLength(1);
  });

  it("deleting asks first, then removes the page and its queued changes", async () => {
    const p = store.create();
    store.addEntry(p.id, "x");
    await mount();
    await act(() => button("Delete…").click());
    await act(() => button("Delete page").click());
    await settle();
    expect(listed()).toEqual([]);
    const bucket = JSON.parse(localStorage.getItem(JournalKey.account(""))!);
    expect(bucket.ops.map((o: { kind: string }) => o.kind)).toEqual(["deletePage"]);
  });
});
