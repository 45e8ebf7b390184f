// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetWordsMoveForTests } from "../../bridge/api";
import { installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { mountPoint, unmount } from "../../testing/dom";
import { filterByDate } from "./dateFilter";
import { mergeRecordings, resolveCallMode, SegmentedControl, type RecordingRow } from "./kit";
import { useHistoryWatcher, type HistoryWatch } from "./watchers";
import { addWords, WordsEditor } from "./WordsEditor";

let host: FakeHost;
let root: HTMLElement;
const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
  root = mountPoint();
});
afterEach(() => {
  unmount(root);
  vi.useRealTimers();
});

describe("the history watcher", () => {
  it("three events in a burst give three loads, each 250 ms after its event", async () => {
    let loads = 0;
    host = installFakeHost({ get_history_cmd: () => (loads++, [{ id: "a" }, { id: "b" }]) });
    let seen: HistoryWatch | null = null;
    function Probe() {
      seen = useHistoryWatcher();
      return null;
    }
    await act(() => render(<Probe />, root));
    await flush();
    expect(loads).toBe(1);
    expect(seen!.entries!.map((e) => e.id)).toEqual(["b", "a"]);
    for (const [i, event] of (["history-changed", "transcription-result", "history-changed"] as const).entries()) {
      host.fire(event, null);
      await advance(i === 2 ? 0 : 100);
    }
    // Events at 0, 100 and 200 ms: loads due at 250, 350 and 450 ms.
    expect(loads).toBe(1);
    await advance(49);
    expect(loads).toBe(1);
    await advance(1);
    expect(loads).toBe(2);
    await advance(100);
    expect(loads).toBe(3);
    await advance(100);
    expect(loads).toBe(4);
  });

  it("a failed load keeps the entries and gives the error text; unmount cancels pending loads", async () => {
    let fail = false;
    let loads = 0;
    host = installFakeHost({
      get_history_cmd: () => {
        loads++;
        if (fail) throw "History is unavailable";
        return [{ id: "a" }];
      },
    });
    let seen: HistoryWatch | null = null;
    function Probe() {
      seen = useHistoryWatcher();
      return null;
    }
    await act(() => render(<Probe />, root));
    await flush();
    fail = true;
    host.fire("recording-recovered", null);
    await advance(250);
    await flush();
    expect([seen!.entries!.length, seen!.error]).toEqual([1, "History is unavailable"]);
    host.fire("history-changed", null);
    await act(() => render(null, root));
    await advance(1000);
    expect(loads).toBe(2);
  });
});

describe("custom words", () => {
  const list199 = Array.from({ length: 199 }, (_, i) => `w${i}`);
  it.each<[string, string[], string, ReturnType<typeof addWords>]>([
    ["one new word among known ones, case aside", ["ACME"], "Acme, acme, Foo", { words: ["ACME", "Foo"] }],
    ["commas and line breaks split, blanks drop", [], " a ,\nb,, ", { words: ["a", "b"] }],
    ["only known words", ["Foo"], "foo", { status: "Already on the list." }],
    ["two more past 199", list199, "x, y", { status: "Up to 200 words." }],
    ["one more to 200", list199, "x", { words: [...list199, "x"] }],
    ["repeats among the new ones stay", [], "a, a", { words: ["a", "a"] }],
    ["a long word is cut to 60", [], "z".repeat(75), { words: ["z".repeat(60)] }],
    ["nothing to add", ["a"], " , ", null],
  ])("%s", (_, list, input, result) => {
    expect(addWords(list, input)).toEqual(result);
  });

  it.each([
    ["no words", [], []],
    ["two words", ["ACME", "Foo"], ["ACME", "Foo"]],
  ])("with %s a list holds only list items, and only while there are words", async (_, stored, items) => {
    resetWordsMoveForTests();
    host = installFakeHost({ get_custom_words: () => stored });
    await act(() => render(<WordsEditor />, root));
    await flush();
    const lists = Array.from(root.querySelectorAll('[role="list"]'));
    expect(lists.length).toBe(items.length > 0 ? 1 : 0);
    for (const list of lists) expect(Array.from(list.children).map((c) => [c.getAttribute("role"), c.firstChild!.textContent])).toEqual(items.map((w) => ["listitem", w]));
    expect(root.textContent!.includes("No words yet.")).toBe(items.length === 0);
  });

  it("the editor saves the list, reloads every word list of the window, and shows a failed save", async () => {
    resetWordsMoveForTests();
    let stored = ["ACME"];
    let failSave = false;
    host = installFakeHost({
      get_custom_words: () => stored,
      set_custom_words: (a) => {
        if (failSave) throw "disk full";
        stored = a.words as string[];
        return null;
      },
    });
    await act(() => render(<><WordsEditor /><WordsEditor inline /></>, root));
    await flush();
    const [first, second] = Array.from(root.querySelectorAll(".dv2-words"));
    const input = first.querySelector("input")!;
    expect(input.maxLength).toBe(60);
    await act(() => {
      input.value = "Acme, acme, Foo";
      input.dispatchEvent(new Event("input"));
    });
    await act(() => void first.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true })));
    await flush();
    expect(stored).toEqual(["ACME", "Foo"]);
    expect(Array.from(second.querySelectorAll(".dv2-chip")).map((c) => c.firstChild!.textContent)).toEqual(["ACME", "Foo"]);
    failSave = true;
    await act(() => (first.querySelector('[aria-label="Remove ACME"]') as HTMLButtonElement).click());
    await flush();
    expect(first.querySelector('[role="alert"]')!.textContent).toBe("Couldn't save your words: disk full");
    expect(first.querySelectorAll(".dv2-chip")).toHaveLength(1);
  });
});

describe("the kit's records", () => {
  const local = (id: string, at: number): RecordingRow => ({ id, mode: "interview", started_at_ms: at, duration_secs: 1, status: "ready", file: "a.wav", size_bytes: 1, path: "/p" });
  it("a cloud copy marks its local row saved; one without a local row is added cloud-only as a meeting", () => {
    const rows = mergeRecordings([local("a", 1), local("b", 3)], [
      { session_id: "a", started_at_ms: 1, duration_secs: 1, size_bytes: 1 },
      { session_id: "c", mode: null, started_at_ms: 2, duration_secs: 5, size_bytes: 9 },
    ]);
    expect(rows.map((r) => [r.id, r.cloud ?? "", r.cloud_only ?? false, r.mode])).toEqual([
      ["b", "", false, "interview"],
      ["c", "saved", true, "meeting"],
      ["a", "saved", false, "interview"],
    ]);
  });
  it.each([
    [{ agent_mode: "sales", last_call_mode: "coding" }, "meeting"],
    [{ agent_mode: "general", last_call_mode: "coding" }, "coding"],
    [{ agent_mode: "", last_call_mode: "general" }, "interview"],
  ])("resolveCallMode %j → %s", (s, mode) => {
    expect(resolveCallMode(s)).toBe(mode);
  });
  it("a segmented control reports the option already chosen", async () => {
    const chosen: string[] = [];
    await act(() => render(<SegmentedControl label="Show" value="a" options={[["a", "A"], ["b", "B"]]} onChange={(v) => chosen.push(v)} />, root));
    const [a] = Array.from(root.querySelectorAll("button"));
    expect([root.firstElementChild!.getAttribute("role"), a.getAttribute("aria-checked")]).toEqual(["radiogroup", "true"]);
    a.click();
    expect(chosen).toEqual(["a"]);
  });
});

describe("the date filter", () => {
  const now = new Date(2026, 11, 17, 12).getTime(); // a Thursday
  const day = (d: number, h = 9) => new Date(2026, 11, d, h).getTime();
  const items = [day(17), day(15), day(14), day(1), day(0, 0) - 1, 0];
  const run = (state: Partial<Parameters<typeof filterByDate>[2]>, size = 25) =>
    filterByDate(items, (t) => t, { range: "all", day: "", sort: "newest", page: 0, ...state }, size, now);
  it.each<[string, Partial<Parameters<typeof filterByDate>[2]>, number[]]>([
    ["all time keeps everything, undated last", {}, [day(17), day(15), day(14), day(1), day(0, 0) - 1, 0]],
    ["today", { range: "today" }, [day(17)]],
    ["this week starts Monday", { range: "week" }, [day(17), day(15), day(14)]],
    ["this month", { range: "month" }, [day(17), day(15), day(14), day(1)]],
    ["one day", { day: "2026-12-14" }, [day(14)]],
    ["oldest first", { range: "month", sort: "oldest" }, [day(1), day(14), day(15), day(17)]],
  ])("%s", (_, state, kept) => {
    expect(run(state).all).toEqual(kept);
  });
  it("13 items at 12 a page give two pages; the second shows 13–13 of 13; a page past the end is clamped", () => {
    const many = Array.from({ length: 13 }, (_, i) => i + 1);
    const r = filterByDate(many, (t) => t, { range: "all", day: "", sort: "oldest", page: 5 }, 12, now);
    expect([r.pages, r.page, r.from, r.to, r.total, r.shown]).toEqual([2, 1, 13, 13, 13, [13]]);
    expect(filterByDate([], (t: number) => t, { range: "all", day: "", sort: "newest", page: 0 }, 12, now)).toMatchObject({ pages: 1, from: 0, to: 0 });
  });
});
