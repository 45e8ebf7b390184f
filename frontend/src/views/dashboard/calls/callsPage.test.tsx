// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../../bridge/platform";
import { formatLocale } from "../../../calls/format";
import { failure, installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import { CallsPage } from "./CallsPage";
import { CLOUD_FILE_ERROR } from "./Player";

const DAY = 86_400_000;
const now = Date.now();
const row = (id: string, mode: string, ago: number, extra: Record<string, unknown> = {}) => ({
  id,
  mode,
  started_at_ms: now - ago,
  duration_secs: 1500,
  status: "ready",
  file: "recording.wav",
  size_bytes: 4_000_000,
  path: `/rec/${id}/recording.wav`,
  ...extra,
});
const record = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  mode: "meeting",
  notes: "",
  notes_status: null,
  transcript: [
    { speaker: "them", label: "Speaker 1", text: "The budget is tight this quarter.", t0_ms: 1000, t1_ms: 3000 },
    { speaker: "you", label: null, text: "Then we cut the travel.", t0_ms: 9000, t1_ms: 11000 },
    { speaker: "them", label: "Speaker 2", text: "Agreed, travel goes.", t0_ms: 16000, t1_ms: 18000 },
  ],
  answers: [
    { question: "What about Speaker 1?", text: "**Speaker 1** leads it." },
    { question: "", text: "Say yes.", error: null },
    { question: "Lost", text: "", error: "timeout" },
  ],
  speaker_names: {},
  ...extra,
});

describe("the calls page", () => {
  let root: HTMLElement;
  let host: FakeHost;
  let rows: ReturnType<typeof row>[];
  let records: Record<string, unknown>;
  let copied: string[];
  // Each round lets the effects of the last render run and their answers arrive.
  const settle = async () => {
    for (let round = 0; round < 4; round++)
      await act(async () => {
        for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
      });
  };
  const mount = async (initial: string | null = null) => {
    await act(() => render(<CallsPage initialCall={initial} />, root));
    await settle();
  };
  const text = () => root.textContent ?? "";
  const button = (label: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label)!;
  const click = async (el: Element) => {
    await act(() => void (el as HTMLElement).click());
    await settle();
  };
  const type = async (el: HTMLInputElement, value: string) => {
    await act(() => {
      el.value = value;
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
  };
  const called = (name: string) => host.calls.filter((c) => c.name === name).map((c) => c.args);

  beforeEach(() => {
    formatLocale.value = "en-US";
    resetPlatformForTests();
    copied = [];
    rows = [row("m1", "meeting", 1000), row("i1", "coding", DAY * 3), row("i2", "interview", DAY * 40)];
    records = { m1: record("m1"), i1: record("i1", { mode: "coding", notes: "## Asked\n- Trees\n## Next\n- None" }), i2: "gone" };
    host = installFakeHost({
      list_recordings: () => rows,
      list_cloud_recordings: () => ({ available: true, recordings: [] }),
      list_session_records: () => [
        { id: "m1", title: "Budget review", shared: false },
        { id: "i1", title: "Platform team loop", shared: true },
      ],
      get_settings_cmd: () => ({ cloud_audio: false }),
      platform_info: () => ({ os: "linux" }),
      get_session_record: ({ id }) => {
        const r = records[String(id)];
        if (r === "gone" || r === undefined) throw failure("not_found", "not-found");
        return r;
      },
      voice_memory_enabled: () => false,
      app_log_cmd: () => null,
      stop_call_chat: () => null,
      delete_recording: () => null,
      name_record_speakers: () => null,
    });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void copied.push(t) },
    });
    root = mountPoint("dv2-window");
  });
  afterEach(() => {
    unmount(root);
    vi.unstubAllGlobals();
  });

  it("shows its states in order: loading, no calls, the list", async () => {
    let answer: (v: unknown) => void = () => {};
    host.handle("list_recordings", () => new Promise((r) => (answer = r)));
    await mount();
    expect(text()).toContain("Loading your calls…");
    await act(() => answer([]));
    await settle();
    expect(text()).toContain("No calls yet");
    expect(text()).toContain("Switch Home to Vivodor and start a call, meeting or interview. It's recorded on this computer while it runs");
    expect(text()).toContain("Interviews and meetings you recorded. New audio stays on this computer.");
  });

  it("lists the rows with their family tags, titles, dates and marks", async () => {
    rows[0] = row("m1", "meeting", 1000, { needs_recovery: "lines-unsent" });
    await mount();
    const list = [...root.querySelectorAll(".dv2-call-row")].map((b) => [
      b.querySelector(".dv2-tag")!.className,
      b.querySelector(".dv2-call-row-title")!.textContent,
      b.querySelector(".dv2-call-row-meta")!.textContent,
      b.getAttribute("aria-pressed"),
    ]);
    expect(list).toEqual([
      ["dv2-tag blue", "Budget review", "25 min · incomplete", "true"],
      ["dv2-tag rust", "Platform team loop", "25 min Shared", "false"],
      ["dv2-tag rust", "Interview", "25 min", "false"],
    ]);
  });

  it("searches titles and family labels, and says when nothing or no date matches", async () => {
    await mount();
    const search = root.querySelector<HTMLInputElement>("#csearch")!;
    expect([search.placeholder, root.querySelector("label[for=csearch]")!.textContent]).toEqual(["Search calls and transcripts…", "Search calls"]);
    await type(search, "interview");
    expect([...root.querySelectorAll(".dv2-call-row-title")].map((t) => t.textContent)).toEqual(["Platform team loop", "Interview"]);
    await type(search, "  Zebra ");
    expect(text()).toContain("No call matches “Zebra”The transcript of the open call is searched too.");
    expect(text()).not.toContain("No calls on those dates");
    await type(search, "");
    await click(button("Today"));
    await type(search, "interview");
    expect(text()).toContain("No calls on those dates");
    expect(text()).not.toContain("No call matches");
    await click(button("Show all time"));
    expect(root.querySelectorAll(".dv2-call-row").length).toBe(2);
  });

  it("a search that hides the open call keeps it open, showing only its lines with the term", async () => {
    await mount("m1");
    await click(button("Transcript · 3"));
    await type(root.querySelector<HTMLInputElement>("#csearch")!, "travel");
    expect(root.querySelectorAll(".dv2-call-row").length).toBe(0);
    expect(root.querySelector(".dv2-detail")!.getAttribute("aria-label")).toBe("Budget review");
    expect([...root.querySelectorAll(".dv2-line")].map((l) => l.getAttribute("aria-label"))).toEqual(["0:09 You", "0:16 Speaker 2"]);
    expect(button("Transcript · 3")).toBeTruthy();
    await click(root.querySelector(".dv2-transcript-actions .btn")!);
    expect(copied).toEqual([
      "[0:01] Speaker 1: The budget is tight this quarter.\n[0:09] You: Then we cut the travel.\n[0:16] Speaker 2: Agreed, travel goes.",
    ]);
    await type(root.querySelector<HTMLInputElement>("#csearch")!, "zebra");
    expect(text()).toContain("No line mentions “zebra”.");
  });

  it("opens on the notes with notes, on the transcript without; the questions skip failed answers", async () => {
    await mount("i1");
    expect(root.querySelector("[role=tab][aria-selected=true]")!.textContent).toBe("Notes");
    expect([...root.querySelectorAll(".dv2-notes-entry")].map((b) => b.textContent)).toEqual(["Asked1", "Next0"]);
    await click(root.querySelectorAll(".dv2-call-row")[0]);
    expect(root.querySelector("[role=tab][aria-selected=true]")!.textContent).toBe("Transcript · 3");
    await click(button("Questions · 2"));
    expect([...root.querySelectorAll(".dv2-question-h")].map((h) => h.textContent)).toEqual(["What about Speaker 1?", "Suggested reply"]);
  });

  it("a record the account no longer has shows the gone note and keeps the player and actions", async () => {
    await mount("i2");
    expect(text()).toContain(
      "The notes and transcript for this call are no longer on your account (deleted, or an interview older than 30 days). The audio is still on this computer.",
    );
    expect([!!button("Play recording"), !!button("Delete recording"), !!button("Share")]).toEqual([true, true, false]);
    expect(called("app_log_cmd").map((a) => a.message)).toEqual(["[recovery] offered a transcript from saved audio: not-on-account"]);
    expect(text()).toContain("This call didn't reach your account. The audio is saved on this computer.");
  });

  it("any other record failure shows the error note", async () => {
    host.handle("get_session_record", () => {
      throw failure("network", "The service did not answer");
    });
    await mount("m1");
    expect(text()).toContain("Couldn't load the notes and transcript: The service did not answer. Check your connection — the audio above still plays.");
  });

  it("deletes from this computer and the account, then opens the first remaining row", async () => {
    await mount("i1");
    await click(button("Delete recording"));
    expect(text()).toContain("The audio is deleted from this computer and your account, so it's gone on every computer. This can't be undone.");
    rows = rows.filter((r) => r.id !== "i1");
    await click(button("Delete for good"));
    expect(called("delete_recording")).toEqual([{ id: "i1", localOnly: false }]);
    expect(root.querySelector(".dv2-detail")!.getAttribute("aria-label")).toBe("Budget review");
  });

  it("a failed delete keeps the confirmation with the error", async () => {
    host.handle("delete_recording", () => {
      throw "The folder is in use";
    });
    await mount("m1");
    await click(button("Delete recording"));
    await click(button("Delete for good"));
    expect(text()).toContain("Couldn't delete the recording: The folder is in use");
    expect(!!button("Delete for good")).toBe(true);
  });

  it("two labels given one name show as one chip with 2 labels; a rename changes every speaker at once", async () => {
    records.m1 = record("m1", { speaker_names: { "Speaker 1": "Ana", "Speaker 2": "Ana" } });
    await mount("m1");
    const chips = () => [...root.querySelectorAll(".dv2-speakers-row .dv2-chip")].map((c) => [c.textContent, c.getAttribute("title")]);
    expect(chips()).toEqual([
      ["Ana · 2 labels", "Speaker 1, Speaker 2"],
      ["You", null],
    ]);
    await click(button("Rename"));
    const fields = root.querySelectorAll<HTMLInputElement>(".dv2-name-field");
    await type(fields[1], "Ben");
    await act(() => void root.querySelector("form.dv2-speakers-form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
    expect(called("name_record_speakers")).toEqual([{ id: "m1", names: { "Speaker 1": "Ana", "Speaker 2": "Ben" } }]);
    expect(chips()).toEqual([
      ["Speaker 1 → Ana", null],
      ["Speaker 2 → Ben", null],
      ["You", null],
    ]);
    await click(button("Transcript · 3"));
    expect([...root.querySelectorAll(".dv2-line-who")].map((w) => w.textContent)).toEqual(["Ana", "You", "Ben"]);
    await click(button("Questions · 2"));
    expect(root.querySelector(".dv2-question-h")!.textContent).toBe("What about Ana?");
  });

  it("a cloud-only call fetches its link again once when it fails to load, then says so", async () => {
    // Listed by the account only.
    rows = [];
    host.handle("list_cloud_recordings", () => ({
      available: true,
      recordings: [{ session_id: "c1", mode: "meeting", title: null, started_at_ms: now - 1000, duration_secs: 90, size_bytes: 0, content_type: "audio/wav" }],
    }));
    records = { c1: record("c1") };
    let n = 0;
    host.handle("cloud_recording_url", () => `https://files.example.test/c1?sig=${++n}`);
    await mount();
    const audio = () => root.querySelector("audio")!;
    expect(audio().getAttribute("src")).toBe("https://files.example.test/c1?sig=1");
    await act(() => void audio().dispatchEvent(new Event("error")));
    await settle();
    expect([called("cloud_recording_url").length, audio().getAttribute("src"), text().includes(CLOUD_FILE_ERROR)]).toEqual([
      2,
      "https://files.example.test/c1?sig=2",
      false,
    ]);
    await act(() => void audio().dispatchEvent(new Event("error")));
    await settle();
    expect([called("cloud_recording_url").length, text().includes(CLOUD_FILE_ERROR)]).toEqual([2, true]);
    expect(text()).not.toContain("Show in Files");
    expect(text()).toContain(" · Saved to your account");
  });

  it("a cloud link that cannot be had shows its error in place of the player", async () => {
    rows = [row("c1", "meeting", 1000, { path: null, file: null, cloud: "saved", cloud_only: true })];
    host.handle("cloud_recording_url", () => {
      throw "Couldn't get the recording from your account";
    });
    await mount();
    expect([root.querySelector("audio"), text().includes("Couldn't get the recording from your account")]).toEqual([null, true]);
  });

  it("transcribes the saved audio on offer; the offer goes at once and the text shows", async () => {
    rows = [row("m1", "meeting", 1000, { needs_recovery: "lines-unsent" })];
    let done: (t: string) => void = () => {};
    host.handle("transcribe_saved_call", () => new Promise((r) => (done = r)));
    host.handle("cancel_transcribe_file", () => null);
    await mount();
    expect(text()).toContain("Part of this call didn't reach your account, so its notes and transcript may stop early. The audio is saved on this computer.");
    await click(button("Transcribe from saved audio"));
    expect([button("Transcribing the saved audio…").disabled, !!button("Cancel")]).toEqual([true, true]);
    await act(() => done("Speaker 1: hello there"));
    await settle();
    expect(text()).not.toContain("Part of this call didn't reach your account");
    expect(root.querySelector(".dv2-saved-text")!.textContent).toBe("Speaker 1: hello there");
  });

  it.each([
    ["cancelled", failure("cancelled", "cancelled"), "Transcribe from saved audio", null],
    ["a failure", "The audio for this call isn't on this computer any more.", "Try again", "The audio for this call isn't on this computer any more."],
  ])("after %s the offer stays", async (_, why, again, message) => {
    rows = [row("m1", "meeting", 1000, { needs_recovery: "not-saved" })];
    host.handle("transcribe_saved_call", () => {
      throw why;
    });
    await mount();
    await click(button("Transcribe from saved audio"));
    expect([!!button(again), root.querySelector(".dv2-danger-text")?.textContent ?? null]).toEqual([true, message]);
  });

  it("a call with a kept transcript never offers one, and shows it", async () => {
    rows = [row("m1", "meeting", 1000, { needs_recovery: "not-saved", transcript_file: "transcript.txt" })];
    records.m1 = "gone";
    host.handle("read_saved_transcript", () => "Kept text");
    await mount();
    expect([text().includes("Transcribe from saved audio"), root.querySelector(".dv2-saved-text")?.textContent]).toEqual([false, "Kept text"]);
    expect(called("app_log_cmd")).toEqual([]);
  });

  it("failures of show, and of saving names, read as the action error", async () => {
    host.handle("reveal_recording", () => {
      throw "No file manager";
    });
    host.handle("name_record_speakers", () => {
      throw "The service refused the names";
    });
    await mount("m1");
    await click(button("Show in Files"));
    expect(text()).toContain("Couldn't show it in Files: No file manager");
    await click(button("Dismiss"));
    await click(button("Rename"));
    await act(() => void root.querySelector("form.dv2-speakers-form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
    expect([text().includes("Couldn't save the names. The service refused the names"), !!root.querySelector("form.dv2-speakers-form")]).toEqual([true, true]);
  });

  it("a reload event refreshes the rows and keeps the open call open", async () => {
    await mount("i1");
    rows = [row("new", "sales", 10), ...rows];
    for (const event of ["recording-ready", "interview-stopped", "saved-audio-transcribed", "cloud-audio-changed"]) {
      await act(() => host.fire(event, null));
      await settle();
    }
    expect(root.querySelectorAll(".dv2-call-row").length).toBe(4);
    expect(root.querySelector(".dv2-detail")!.getAttribute("aria-label")).toBe("Platform team loop");
    expect(called("list_recordings").length).toBe(5);
  });
});

describe("the chat about a call", () => {
  let root: HTMLElement;
  let host: FakeHost;
  let asked: { id: string; messages: { role: string; content: string }[] }[];
  let stream: ((kind: string, text?: string) => void) | null;
  let finish: () => void;
  // Each round lets the effects of the last render run and their answers arrive.
  const settle = async () => {
    for (let round = 0; round < 4; round++)
      await act(async () => {
        for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
      });
  };
  const text = () => root.textContent ?? "";
  const field = () => root.querySelector<HTMLInputElement>("input[aria-label='Your question about this call']")!;
  const askText = async (value: string) => {
    await act(() => {
      field().value = value;
      field().dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => void root.querySelector("form.dv2-chat-form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
  };
  const button = (label: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;

  beforeEach(async () => {
    formatLocale.value = "en-US";
    resetPlatformForTests();
    asked = [];
    stream = null;
    host = installFakeHost({
      list_recordings: () => [row("m1", "meeting", 1000)],
      list_cloud_recordings: () => ({ available: true, recordings: [] }),
      list_session_records: () => [],
      get_settings_cmd: () => ({}),
      platform_info: () => ({ os: "linux" }),
      get_session_record: () => record("m1", { speaker_names: { "Speaker 1": "Ana" } }),
      voice_memory_enabled: () => false,
      app_log_cmd: () => null,
      ask_about_call: (args) =>
        new Promise<null>((resolve) => {
          const a = args as { id: string; messages: { role: string; content: string }[]; onEvent: { onmessage: (m: unknown) => void } };
          asked.push({ id: a.id, messages: a.messages });
          stream = (kind, t) => a.onEvent.onmessage(kind === "delta" ? { kind, text: t } : { kind });
          finish = () => resolve(null);
        }),
      // Stopping ends the answer in progress without a failure.
      stop_call_chat: () => {
        finish?.();
        return null;
      },
    });
    root = mountPoint("dv2-window");
    await act(() => render(<CallsPage initialCall="m1" />, root));
    await settle();
  });
  afterEach(() => {
    unmount(root);
  });

  it("offers the family's suggestions until the first question; Stop keeps the partial answer", async () => {
    expect(root.querySelector(".dv2-chat h3")!.textContent).toBe("Chat with this meeting");
    expect([...root.querySelectorAll(".dv2-chat-suggestions button")].map((b) => b.textContent)).toEqual([
      "Summarize this meeting",
      "What are my follow-ups?",
      "What did they ask me?",
    ]);
    await act(() => void button("What are my follow-ups?").click());
    await settle();
    expect(text()).toContain("Reading the call…");
    expect(root.querySelector(".dv2-chat-suggestions")).toBe(null);
    await act(() => stream!("delta", "Speaker 1 sends the"));
    await act(() => stream!("delta", " deck"));
    expect(root.querySelector(".dv2-chat-answer")!.textContent).toBe("Ana sends the deck");
    await act(() => void button("Stop").click());
    await settle();
    expect([root.querySelector(".dv2-chat-answer")!.textContent, !!button("Send"), !!button("Clear")]).toEqual(["Ana sends the deck", true, true]);
    // The stopped answer is part of the next question's history.
    await askText("  And after that?  ");
    expect(asked[1].messages).toEqual([
      { role: "user", content: "What are my follow-ups?" },
      { role: "assistant", content: "Speaker 1 sends the deck" },
      { role: "user", content: "And after that?" },
    ]);
    await act(() => finish());
    await settle();
    await act(() => void button("Clear").click());
    expect(root.querySelectorAll(".dv2-chat-suggestions button").length).toBe(3);
  });

  it("sends at most the last 20 messages; a blank question sends nothing", async () => {
    for (let i = 1; i <= 12; i++) {
      await askText(`q${i}`);
      await act(() => stream!("delta", `a${i}`));
      await act(() => finish());
      await settle();
    }
    expect(asked.length).toBe(12);
    const last = asked[11].messages;
    expect([last.length, last[0], last[19]]).toEqual([20, { role: "assistant", content: "a2" }, { role: "user", content: "q12" }]);
    await askText("    ");
    expect(asked.length).toBe(12);
    expect(field().maxLength).toBe(4000);
  });

  it("a failure shows the back-end's sentence and leaves an empty answer the next question skips", async () => {
    host.handle("ask_about_call", (args) => {
      asked.push(args as (typeof asked)[number]);
      throw "You've reached this month's limit of questions.";
    });
    await askText("Who spoke most?");
    expect(text()).toContain("You've reached this month's limit of questions.");
    await askText("Try once more");
    expect(asked[1].messages).toEqual([
      { role: "user", content: "Who spoke most?" },
      { role: "user", content: "Try once more" },
    ]);
  });

  it("a back-end without the command asks for an update; leaving the call stops the chat", async () => {
    host.handle("ask_about_call", () => {
      throw failure("unknown_command", "Command ask_about_call not found");
    });
    await askText("Hello?");
    expect(text()).toContain("Update Talvoruna to ask about your calls.");
    const stops = host.calls.filter((c) => c.name === "stop_call_chat").length;
    await act(() => render(null, root));
    expect(host.calls.filter((c) => c.name === "stop_call_chat").length).toBe(stops + 1);
  });
});

describe("the share panel", () => {
  let root: HTMLElement;
  let host: FakeHost;
  let token: string | null;
  let shared: { url: string; members: { name: string; first_opened_at: string }[] } | null;
  let fetched: string[];
  let copied: string[];
  const settle = async () => {
    for (let round = 0; round < 4; round++)
      await act(async () => {
        for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
      });
  };
  const text = () => root.textContent ?? "";
  const button = (label: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label)!;
  const click = async (el: Element) => {
    await act(() => void (el as HTMLElement).click());
    await settle();
  };
  const sharedTag = () => root.querySelector(".dv2-call-row .dv2-tag.green")?.textContent?.trim() ?? null;

  beforeEach(async () => {
    formatLocale.value = "en-US";
    resetPlatformForTests();
    token = "tok";
    shared = null;
    fetched = [];
    copied = [];
    host = installFakeHost({
      list_recordings: () => [row("m1", "meeting", 1000)],
      list_cloud_recordings: () => ({ available: true, recordings: [] }),
      list_session_records: () => [{ id: "m1", title: "Budget review", shared: false }],
      get_settings_cmd: () => ({ api_url: "" }),
      get_auth_token: () => token,
      platform_info: () => ({ os: "linux" }),
      get_session_record: () => record("m1"),
      voice_memory_enabled: () => false,
      app_log_cmd: () => null,
      stop_call_chat: () => null,
    });
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        fetched.push(`${init.method} ${url}`);
        if (init.method === "POST") shared = { url: "https://talvoruna.com/s/k3y/", members: [] };
        if (init.method === "DELETE") shared = null;
        return new Response(JSON.stringify({ data: shared }), { status: 200 });
      }),
    );
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void copied.push(t) },
    });
    root = mountPoint("dv2-window");
  });
  afterEach(async () => {
    await act(() => render(null, root));
    root.remove();
    vi.unstubAllGlobals();
  });
  const open = async () => {
    await act(() => render(<CallsPage initialCall="m1" />, root));
    await settle();
    await click(button("Share"));
  };

  it("creates a link, copies it whole, then stops sharing; the list's mark follows", async () => {
    await open();
    expect(button("Share").getAttribute("aria-expanded")).toBe("true");
    expect(text()).toContain("People read it on talvoruna.com. Their copy of the notes is written without your questions.");
    expect(sharedTag()).toBe(null);
    await click(button("Create link"));
    expect(sharedTag()).toBe("Shared");
    expect(root.querySelector<HTMLInputElement>("#sharelink-m1")!.value).toBe("talvoruna.com/s/k3y");
    expect(text()).toContain("No one has opened it yet.");
    await click(button("Copy linkCopied"));
    expect(copied).toEqual(["https://talvoruna.com/s/k3y/"]);
    await click(button("Stop sharing"));
    expect(text()).toContain("The link stops working, and the meeting disappears for everyone you shared it with. Sharing again makes a new link.");
    await click(root.querySelector("[aria-label='Stop sharing?'] .btn-danger")!);
    expect([sharedTag(), !!button("Create link")]).toEqual([null, true]);
    expect(fetched).toEqual([
      "GET https://api.talvoruna.com/api/interview/records/m1/share",
      "POST https://api.talvoruna.com/api/interview/records/m1/share",
      "DELETE https://api.talvoruna.com/api/interview/records/m1/share",
    ]);
    expect(host.calls.filter((c) => c.name === "app_log_cmd").map((c) => c.args.message)).toEqual([
      "[share] loaded (HTTP 200)",
      "[share] created (HTTP 200)",
      "[share] stopped (HTTP 200)",
    ]);
  });

  it("opening it on a shared call marks the list, with the people who opened it", async () => {
    shared = { url: "https://talvoruna.com/s/abc", members: [{ name: "Ana Lima", first_opened_at: new Date().toISOString() }] };
    await open();
    expect([sharedTag(), root.querySelector(".dv2-share-badge")!.textContent, root.querySelector(".dv2-share-name")!.textContent]).toEqual([
      "Shared",
      "AL",
      "Ana Lima",
    ]);
    expect(text()).toContain("Opened today");
    await act(() => void root.querySelector(".dv2-share")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(root.querySelector(".dv2-share")).toBe(null);
  });

  it("without a token it says so at once, sends nothing, and offers to try again", async () => {
    token = null;
    await open();
    expect(text()).toContain("Couldn't check whether this call is shared. You're signed out. Sign in again from Account, then try again.");
    expect([fetched, !!button("Try again"), text().includes("Checking…")]).toEqual([[], true, false]);
  });
});
