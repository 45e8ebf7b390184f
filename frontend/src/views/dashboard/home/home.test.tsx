// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatLocale } from "../../../calls/format";
import { resetPlatformForTests } from "../../../bridge/platform";
import { failure, installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import type { RecordingRow } from "../../../ui/dashboard/kit";
import type { HistoryEntry } from "../../../ui/dashboard/watchers";
import { AUTOSTART_KEY } from "../journal/JournalPage";
import { JournalStore, pageDeps } from "../journal/journalStore";
import { HomePage } from "./HomePage";
import {
  chipName,
  contextMode,
  earlierEntries,
  fieldDocument,
  NEED_CV,
  NEED_ROLE,
  recentItems,
  startProblem,
  typeFromAgentMode,
  uploadingText,
  uploadLabel,
  voiceTiles,
  type CallType,
  type ContextDocs,
} from "./homeLogic";

const settingsOf = (agent_mode: string, last_call_mode = "") => ({ agent_mode, last_call_mode });

describe("the call mode the documents and the start use", () => {
  it.each<[CallType, string, string, string]>([
    ["interview", "coding", "", "coding"],
    ["interview", "system_design", "", "system_design"],
    ["interview", "general", "", "interview"],
    ["interview", "general", "behavioral", "behavioral"],
    ["interview", "meeting", "", "interview"],
    ["interview", "sales", "", "interview"],
    ["meeting", "coding", "", "meeting"],
    ["meeting", "sales", "", "meeting"],
  ])("%s with agent_mode %s (last %j) → %s", (type, agent, last, mode) => {
    expect(contextMode(type, settingsOf(agent, last))).toBe(mode);
  });
  it.each([
    ["coding", "interview"],
    ["sales", "meeting"],
    ["meeting", "meeting"],
    ["general", null],
    ["", null],
    [null, null],
  ])("agent-mode-changed %j selects %j", (payload, type) => {
    expect(typeFromAgentMode(payload)).toBe(type);
  });
});

describe("what a start needs and sends first", () => {
  const cv = { filename: "cv.pdf" };
  it.each<[CallType, ContextDocs | null, string, string | null]>([
    ["interview", null, "Staff engineer", NEED_CV],
    ["interview", { jd: {} }, "", NEED_CV],
    ["interview", { cv }, "", NEED_ROLE],
    ["interview", { cv }, "Staff engineer", null],
    ["interview", { cv, jd: {} }, "", null],
    ["meeting", null, "", null],
  ])("%s with %j and field %j → %j", (type, docs, text, problem) => {
    expect(startProblem(type, docs, text)).toBe(problem);
  });
  it("the texts are the page's own", () => {
    expect([NEED_CV, NEED_ROLE]).toEqual([
      "Add your CV to start — the answers are built from it.",
      "Say what role the interview is for, or add the job description.",
    ]);
  });
  it.each<[CallType, string, unknown]>([
    ["meeting", "", null],
    ["meeting", "Board review", { kind: "notes", text: "Meeting: Board review" }],
    ["interview", "Staff engineer", { kind: "jd", text: "Role: Staff engineer" }],
    ["interview", "", null],
  ])("%s field %j uploads %j", (type, text, doc) => {
    expect(fieldDocument(type, text)).toEqual(doc);
  });
});

describe("document chips and labels", () => {
  it.each([
    ["cv.pdf", "CV", "cv.pdf"],
    [null, "Job description", "Job description"],
    ["a".repeat(22), "CV", "a".repeat(22)],
    ["abcdefghijk-middle-part-0123456789.pdf", "CV", "abcdefghijk…456789.pdf"],
  ])("chip of %j (%s) reads %j", (name, label, shown) => {
    expect(chipName(name, label)).toBe(shown);
  });
  it.each([
    [null, "Choose a file…"],
    ["cv.pdf", "Uploading cv.pdf…"],
    ["My-curriculum-vitae-final-version-2.pdf", "Uploading My-curriculum…ersion-2.pdf…"],
  ])("uploading %j reads %j", (picked, text) => {
    expect(uploadingText(picked)).toBe(text);
  });
  it.each([
    ["talk.mp3", 125, "talk.mp3 · 2 min"],
    ["", 20, "Recording · 20 s"],
    [undefined, 0, "Recording"],
  ])("upload %j of %i s → %j", (name, secs, label) => {
    expect(uploadLabel(name, secs)).toBe(label);
  });
  it.each([
    [false, ["1 · Hold Ctrl+Super", "2 · Speak", "3 · Let go"]],
    [true, ["1 · Tap Ctrl+Super", "2 · Speak", "3 · Tap again"]],
  ])("the tiles with toggle %s", (toggle, titles) => {
    expect(voiceTiles(toggle, "Ctrl+Super").map((t) => t.title)).toEqual(titles);
  });
  it.each([
    [0, null],
    [1, null],
    [2, "1 earlier entry today"],
    [5, "4 earlier entries today"],
  ])("%i entries today → %j", (n, line) => {
    expect(earlierEntries(n)).toBe(line);
  });
});

const entry = (id: string, secs: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  timestamp: String(secs),
  text: `dictation ${id}`,
  duration_secs: 4,
  language: "en",
  ...extra,
});
const row = (id: string, ms: number, mode: string, duration_secs: number): RecordingRow => ({
  id,
  mode,
  started_at_ms: ms,
  duration_secs,
  status: "ready",
  file: null,
  size_bytes: 0,
  path: null,
});

describe("the recent items", () => {
  it("2 entries and 5 recordings give 4 items, at most 3 of them calls, newest first", () => {
    const history = [entry("h1", 1000), entry("h2", 100)];
    const rows = [5000, 4000, 3000, 2000, 1500].map((t, i) => row(`r${i}`, t * 1000, "meeting", 60));
    const items = recentItems(history, rows, {})!;
    expect(items.map((i) => [i.kind, i.id])).toEqual([
      ["agent", "r0"],
      ["agent", "r1"],
      ["agent", "r2"],
      ["voice", "h1"],
    ]);
  });
  it.each([
    [3600, "Meeting · 1 h"],
    [45, "Meeting · 1 min"],
    [20, "Meeting · 20 s"],
    [3900, "Meeting · 1 h 5 min"],
  ])("a recording of %i s is labelled %j", (secs, label) => {
    expect(recentItems([], [row("r", 1, "sales", secs)], {})![0].label).toBe(label);
  });
  it("labels a call with its saved title and an upload with its file", () => {
    const items = recentItems(
      [entry("u", 300, { source: "upload", file_name: "board.m4a", duration_secs: 1800, text: "minutes" })],
      [row("r", 200_000, "coding", 720)],
      { r: "Acme screen" },
    )!;
    expect(items.map((i) => [i.kind, i.label, i.text])).toEqual([
      ["upload", "board.m4a · 30 min", "minutes"],
      ["agent", "Interview · Acme screen · 12 min", ""],
    ]);
  });
  it("is none while neither list has loaded, and empty when both are empty", () => {
    expect([recentItems(null, null, {}), recentItems([], null, {})]).toEqual([null, []]);
  });
});

describe("the home page", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let settings: Record<string, unknown>;
  let store: JournalStore;
  let navigated: [string, string | null | undefined][];
  // Each round renders, runs the effects and lets their answers arrive.
  const settle = async () => {
    for (let i = 0; i < 8; i++)
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
  };
  const text = () => root.textContent ?? "";
  const button = (label: string) =>
    Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement;
  const click = async (label: string) => {
    await act(() => button(label).click());
    await settle();
  };
  const type = async (input: HTMLInputElement, value: string) => {
    await act(() => {
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const called = (name: string) => host.calls.filter((c) => c.name === name).map((c) => c.args);
  const mount = async (handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) => {
    host = installFakeHost({
      platform_info: () => ({ os: "linux" }),
      get_settings_cmd: () => settings,
      save_settings_cmd: (a) => {
        settings = a.settings as Record<string, unknown>;
        return null;
      },
      interview_is_active: () => false,
      interview_live_info: () => null,
      get_history_cmd: () => [],
      list_recordings: () => [],
      list_cloud_recordings: () => [],
      list_session_records: () => [],
      get_custom_words: () => [],
      get_interview_context: () => null,
      set_app_mode_cmd: () => null,
      ghost_on_cmd: () => null,
      ...handlers,
    });
    await act(() => render(<HomePage store={store} onNavigate={(p, c) => navigated.push([p, c])} />, root));
    await settle();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 17, 9, 30));
    vi.stubGlobal("fetch", vi.fn(() => new Promise(() => {})));
    resetPlatformForTests("linux");
    formatLocale.value = "en-GB";
    localStorage.clear();
    sessionStorage.clear();
    settings = { app_mode: "stt", agent_mode: "general", last_call_mode: "", recording_mode: "push_to_talk" };
    navigated = [];
    store = new JournalStore({ ...pageDeps(), storage: localStorage, win: new EventTarget(), token: async () => null, onSignedIn: () => () => {} });
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    formatLocale.value = undefined;
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("shows how dictation works, the words card and nothing yet", async () => {
    await mount();
    expect(text()).toContain("Choose how Talvoruna works. You can switch any time with Super+/.");
    for (const t of ["1 · Hold Ctrl+Super", "2 · Speak", "3 · Let go", "Words Talvoruna should know", "Today's journal", "How was your day? A few words is plenty."])
      expect(text()).toContain(t);
    expect(text()).toContain("Nothing yet. Your dictations, files and calls show up here.");
    expect(root.querySelector(".home-ready")?.textContent).toBe("Ready");
  });

  it("says when the settings cannot be read, with the switch disabled", async () => {
    await mount({
      get_settings_cmd: () => {
        throw "config.json is locked";
      },
    });
    expect(text()).toContain("Couldn't read your settings: config.json is locked");
    expect(button("Vivodor").disabled).toBe(true);
  });

  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>, string | null, string]>([
    ["while a call runs", { interview_is_active: () => true }, "Stop the call first to switch modes.", "Voice to Text"],
    ["when the back-end refuses", { set_app_mode_cmd: () => { throw "no island"; } }, "Couldn't switch modes: no island", "Voice to Text"],
    ["otherwise", {}, null, "Vivodor"],
  ])("switching to Vivodor %s", async (_, handlers, message, shown) => {
    await mount(handlers);
    await click("Vivodor");
    expect(root.querySelector('[role="alert"]')?.textContent ?? null).toBe(message === null ? null : `${message}Dismiss`);
    expect(root.querySelector(".dv2-seg-item.on")!.textContent).toBe(shown);
    expect(called("set_app_mode_cmd")).toEqual(message?.startsWith("Stop") ? [] : [{ mode: "ai_paste" }]);
  });

  it("lists recent dictations, uploads and calls; a call's Notes opens it on the calls page", async () => {
    await mount({
      get_history_cmd: () => [
        entry("old", Date.UTC(2026, 11, 10, 8) / 1000),
        entry("up", Date.UTC(2026, 11, 16, 8) / 1000, { source: "upload", file_name: "board.m4a", duration_secs: 90 }),
        entry("new", Date.UTC(2026, 11, 17, 7) / 1000),
      ],
      list_recordings: () => [row("rec-1", Date.UTC(2026, 11, 17, 8), "interview", 1500)],
      list_session_records: () => [{ id: "rec-1", title: "Acme screen" }],
    });
    const rows = Array.from(root.querySelectorAll(".home-recent-row")).map((r) => [
      r.querySelector(".dv2-tag")!.textContent,
      r.querySelector(".home-recent-label")!.textContent,
      r.querySelector(".home-recent-time")!.textContent,
      r.querySelector("button")!.getAttribute("aria-label") ?? r.querySelector("button")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Vivodor", "Interview · Acme screen · 25 min", "9:00", "Notes"],
      ["Voice", "dictation new", "8:00", "Copy this dictation"],
      ["Upload", "board.m4a · 2 min", "Yesterday", "Copy this transcript"],
      ["Voice", "dictation old", "10 Dec", "Copy this dictation"],
    ]);
    await click("Notes");
    await click("See all");
    expect(navigated).toEqual([
      ["calls", "rec-1"],
      ["history", undefined],
    ]);
  });

  it("the journal card shows today's last entry and opens the journal to record", async () => {
    const today = store.today();
    store.addEntry(today.id, "Morning run");
    vi.setSystemTime(new Date(2026, 11, 17, 12, 30));
    store.addEntry(today.id, "Lunch with Sam");
    await mount();
    expect(root.querySelector(".home-journal .dv2-journal-text")!.textContent).toBe("Lunch with Sam");
    expect(text()).toContain("1 earlier entry today");
    await click("Talk about your day");
    expect([sessionStorage.getItem(AUTOSTART_KEY), navigated]).toEqual(["1", [["journal", undefined]]]);
  });

  it("a title that cannot be saved says so and the field shows the old title", async () => {
    await mount();
    vi.spyOn(store, "rename").mockImplementation(() => {
      throw new Error("That journal page no longer exists.");
    });
    const field = root.querySelector<HTMLInputElement>(".home-journal .dv2-title-input")!;
    await type(field, "Big day");
    await act(() => void field.dispatchEvent(new Event("blur")));
    await settle();
    expect(text()).toContain("Couldn't rename the page: That journal page no longer exists.");
    expect(field.value).toBe("");
  });

  describe("the call setup card", () => {
    const cv = { cv: { filename: "cv.pdf" } };
    const agent = (agent_mode: string) => {
      settings = { ...settings, app_mode: "ai_paste", agent_mode };
    };

    it("with agent_mode coding, Interview keeps coding for the documents and the start, and a typed role replaces the job description", async () => {
      agent("coding");
      await mount({ get_interview_context: () => ({ ...cv, jd: { filename: null } }), upload_interview_context: () => null, start_interview: () => null });
      await click("InterviewAnswers to interview questions");
      await type(root.querySelector<HTMLInputElement>("#home-field")!, "  Staff engineer ");
      expect(text()).toContain("Starting replaces your saved job description with this role.");
      await click("Start interview");
      expect(new Set(called("get_interview_context").map((a) => a.mode))).toEqual(new Set(["coding"]));
      expect(called("upload_interview_context")).toEqual([{ mode: "coding", kind: "jd", text: "Role: Staff engineer" }]);
      expect(called("start_interview")).toEqual([{ mode: "coding" }]);
      expect(host.ops.filter((o) => o.name === "event:emit").map((o) => o.args)).toEqual([{ event: "agent-mode-changed", payload: "coding" }]);
      expect(settings.agent_mode).toBe("coding");
    });

    it.each([
      ["", [], "Start meeting"],
      ["Board review", [{ mode: "meeting", kind: "notes", text: "Meeting: Board review" }], "Start meeting"],
    ])("a meeting with the field %j uploads %j and starts", async (name, uploads, start) => {
      agent("meeting");
      await mount({ upload_interview_context: () => null, start_interview: () => null });
      if (name) await type(root.querySelector<HTMLInputElement>("#home-field")!, name);
      await click(start);
      expect([called("upload_interview_context"), called("start_interview")]).toEqual([uploads, [{ mode: "meeting" }]]);
      expect(root.querySelector(".home-docs")).toBeNull();
    });

    it.each([
      [null, "", NEED_CV],
      [cv, "", NEED_ROLE],
    ])("an interview with %j and field %j does not start: %s", async (docs, _, problem) => {
      agent("interview");
      await mount({ get_interview_context: () => docs, start_interview: () => null });
      await click("Start interview");
      expect(text()).toContain(problem);
      expect(called("start_interview")).toEqual([]);
    });

    it.each([
      ["the start is refused", { start_interview: () => { throw "Sign in to Talvoruna first"; } }, "Sign in to Talvoruna first"],
      ["the settings cannot be saved", { save_settings_cmd: () => { throw "disk full"; } }, "Couldn't start: disk full"],
    ])("when %s the card says it and the button is back", async (_, handlers, shown) => {
      agent("meeting");
      await mount(handlers);
      await click("Start meeting");
      expect(root.querySelector(".home-call [role=alert]")!.textContent).toBe(`${shown}Dismiss`);
      expect(button("Start meeting").disabled).toBe(false);
      await click("Dismiss");
      expect(root.querySelector(".home-call [role=alert]")).toBeNull();
    });

    it("adds the CV with the picked name on the button, and says why a file was refused", async () => {
      agent("interview");
      let answer: () => unknown = () => new Promise(() => {});
      await mount({ pick_context_file: () => answer() });
      const picking = act(() => button("+ CV").click());
      await picking;
      await settle();
      expect(button("Choose a file…").disabled).toBe(true);
      host.fire("context-file-picked", { kind: "cv", filename: "My-curriculum-vitae-final-version-2.pdf" });
      await settle();
      expect(text()).toContain("Uploading My-curriculum…ersion-2.pdf…");
      render(null, root);
      answer = () => {
        throw "That file is over 10 MB. Try a PDF or Word export of your CV.";
      };
      await mount({ pick_context_file: () => answer() });
      await click("+ CV");
      expect(text()).toContain("Couldn't add that file: That file is over 10 MB. Try a PDF or Word export of your CV.");
      expect(called("pick_context_file")).toEqual([{ mode: "interview", kind: "cv" }]);
    });

    // The back-end answers a pick with the service's record of the stored
    // file (its reply's data), or null when the dialog was cancelled.
    it.each([
      ["the service's record of the stored file", { id: "doc_1", kind: "cv", filename: "cv.txt" }, true],
      ["true", true, true],
      ["null (the dialog was cancelled)", null, false],
    ])("a pick answered with %s shows the CV afterwards: %s", async (_, answer, stored) => {
      agent("interview");
      let docs: unknown = null;
      await mount({
        get_interview_context: () => docs,
        pick_context_file: () => {
          if (answer !== null) docs = cv;
          return answer;
        },
        upload_interview_context: () => null,
        start_interview: () => null,
      });
      await click("+ CV");
      await settle();
      expect(button("+ CV") === undefined).toBe(stored);
      expect(text().includes("cv.pdf")).toBe(stored);
      await type(root.querySelector<HTMLInputElement>("#home-field")!, "Staff engineer");
      await click("Start interview");
      await settle();
      expect(text().includes(NEED_CV)).toBe(!stored);
      expect(called("start_interview").length).toBe(stored ? 1 : 0);
    });

    it("pastes a job description, and shows a removal's failure as it is", async () => {
      agent("interview");
      let docs: unknown = cv;
      await mount({
        get_interview_context: () => docs,
        upload_interview_context: () => {
          docs = { ...cv, jd: {} };
          return null;
        },
        delete_interview_context: () => {
          throw "Couldn't remove it — try again.";
        },
      });
      await click("+ Job description");
      expect(button("Save job description").disabled).toBe(true);
      await type(root.querySelector<HTMLTextAreaElement>("#home-paste") as unknown as HTMLInputElement, "  Build agents  ");
      await click("Save job description");
      expect(called("upload_interview_context")).toEqual([{ mode: "interview", kind: "jd", text: "Build agents" }]);
      expect(root.querySelector("#home-paste")).toBeNull();
      expect(root.querySelector(".home-doc[title='Job description']")).not.toBeNull();
      await click("Remove CV");
      expect(root.querySelector(".home-call [role=alert]")!.textContent).toBe("Couldn't remove it — try again.Dismiss");
    });

    it("while a call runs it shows the live pill and stops with the dashboard's reason", async () => {
      agent("meeting");
      await mount({ interview_is_active: () => true, stop_interview: () => null });
      expect(text()).toContain("Answers appear in the Vivodor bar at the top of your screen.");
      expect(button("InterviewNotes, action items, typed questions")).toBeUndefined();
      expect(Array.from(root.querySelectorAll(".home-type")).map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, false]);
      await click("End meeting");
      expect(called("stop_interview")).toEqual([{ reason: "dashboard stop", keepCall: false }]);
      host.fire("interview-stopped", { id: "r", session_id: "s", mode: "meeting", secs: 5, saved: true, reason: "session-gone", left: false, recording_id: "r", needs_recovery: false, discarded: false });
      await settle();
      expect(button("Start meeting")).toBeDefined();
    });

    it("follows agent-mode-changed only while no call runs", async () => {
      agent("interview");
      await mount();
      host.fire("agent-mode-changed", "sales");
      await settle();
      expect(root.querySelector(".home-type.on b")!.textContent).toBe("Meeting");
      host.fire("agent-mode-changed", "general");
      host.fire("interview-started", "s1");
      await settle();
      host.fire("agent-mode-changed", "coding");
      await settle();
      expect(root.querySelector(".home-type.on b")!.textContent).toBe("Meeting");
    });
  });

  it("a failed call check counts as no call", async () => {
    await mount({ interview_is_active: () => { throw failure("failed", "broken"); } });
    await click("Vivodor");
    expect(called("set_app_mode_cmd")).toEqual([{ mode: "ai_paste" }]);
  });
});
