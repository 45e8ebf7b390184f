import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeHost, type FakeHost } from "../testing/fakeHost";
import {
  callRoster,
  callTimer,
  LiveCallModel,
  meetAnswer,
  mergePeople,
  mergeServerState,
  moveSpeakerNames,
  initialServerState,
  soundNotice,
  SOUND_BACK_MS,
  statePollDelay,
} from "./liveCall";

let host: FakeHost;
let model: LiveCallModel;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  model?.close();
  vi.useRealTimers();
});

function start(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  host = installFakeHost({
    interview_live_info: () => null,
    interview_state: () => ({}),
    stop_interview: () => null,
    app_log_cmd: () => null,
    name_speakers: () => null,
    ...handlers,
  });
  model = new LiveCallModel();
  return flush();
}

describe("call timer", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000 + 61, "10:01:01"],
  ])("%i s reads %s", (secs, text) => expect(callTimer(secs)).toBe(text));

  it("counts from the call's start while the call runs", async () => {
    await start();
    host.fire("interview-started", "s1");
    await vi.advanceTimersByTimeAsync(59_400);
    expect(model.state.timer).toBe("00:59");
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(model.state.timer).toBe("1:00:59");
  });

  it("a call already running at page start is picked up with its elapsed time", async () => {
    await start({ interview_live_info: () => ({ id: "s9", mode: "coding", elapsed_secs: 125 }) });
    expect([model.state.phase, model.state.liveMode]).toEqual(["live", "coding"]);
    await vi.advanceTimersByTimeAsync(600);
    expect(model.state.timer).toBe("02:05");
  });
});

describe("poll of the service's view", () => {
  it.each([
    [0, 2000],
    [1, 4000],
    [2, 8000],
    [3, 16000],
    [4, 30000],
    [9, 30000],
  ])("after %i failures waits %i ms", (n, ms) => expect(statePollDelay(n)).toBe(ms));

  it("polls 300 ms after going live, then backs off while failing and recovers", async () => {
    let fail = true;
    const times: number[] = [];
    await start({
      interview_state: () => {
        times.push(Date.now() - 1_000_000);
        if (fail) throw "offline";
        return { cursor: "c1", lines: [] };
      },
    });
    host.fire("interview-started", "s1");
    await vi.advanceTimersByTimeAsync(300 + 4000 + 8000);
    fail = false;
    await vi.advanceTimersByTimeAsync(16000 + 2000);
    expect(times).toEqual([300, 4300, 12300, 28300, 30300]);
    expect(host.calls.filter((c) => c.name === "interview_state").map((c) => c.args.since)).toEqual([null, null, null, null, "c1"]);
  });

  it("a call ended on the service's side is stopped here as remote with its record id", async () => {
    await start({ interview_state: () => ({ ended: true, record_id: "rec-7" }) });
    host.fire("interview-started", "s1");
    await vi.advanceTimersByTimeAsync(300);
    const stop = host.calls.find((c) => c.name === "stop_interview");
    expect(stop?.args).toEqual({ reason: "ended in Google Meet", remote: true, recordId: "rec-7" });
    expect(host.calls.find((c) => c.name === "app_log_cmd")?.args).toEqual({ message: "[interview] the call ended in Google Meet" });
    expect(model.state.phase).toBe("off");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.calls.filter((c) => c.name === "interview_state")).toHaveLength(1);
  });

  it("a reply that arrives after the call stopped is dropped", async () => {
    let answer: (v: unknown) => void = () => {};
    await start({ interview_state: () => new Promise((r) => (answer = r)) });
    host.fire("interview-started", "s1");
    await vi.advanceTimersByTimeAsync(300);
    host.fire("interview-stopped", { id: "r1" });
    answer({ lines: [{ id: 1, text: "late", t0_ms: 1, speaker: "them" }] });
    await flush();
    expect(model.state.call.lines).toEqual([]);
  });

  it("merges keep the 60 latest lines and never let a blank text replace a line", () => {
    const lines = Array.from({ length: 70 }, (_, i) => ({ id: i, text: `l${i}`, t0_ms: 1000 - i, speaker: "them" }));
    const merged = mergeServerState(initialServerState(), { lines });
    expect(merged.lines).toHaveLength(60);
    expect(merged.lines[0].t0_ms).toBe(941);
    const again = mergeServerState(merged, { lines: [{ id: 0, text: "  ", t0_ms: 5 }], speaker_names: { A: " Ann ", B: "" } });
    expect(again.lines.find((l) => l.id === 0)?.text).toBe("l0");
    expect([again.names, again.polls, again.cursor]).toEqual([{ A: "Ann" }, 2, null]);
  });

  it.each([
    ["not from the extension", { asked_from: "page", id: 1, done: false }, false, null, null],
    ["finished on the first poll", { asked_from: "chrome", id: 1, done: true, text: "x" }, true, null, null],
    ["streaming on the first poll", { asked_from: "chrome", id: 1, done: false, text: "x" }, true, null, { id: "meet:1", question: "", text: "x", done: false }],
    ["unchanged", { asked_from: "chrome", id: 1, done: false, text: "x" }, false, { id: "meet:1", question: "", depth: "short", text: "x", done: false }, null],
    ["cut off", { asked_from: "chrome", id: 2, error: "boom" }, false, null, { id: "meet:2", question: "", text: "", done: true, error: "The answer was cut off. Ask again." }],
  ])("an extension answer %s", (_, latest, first, current, expected) => {
    expect(meetAnswer(latest, first as boolean, current as never)).toEqual(expected);
  });
});

describe("call events", () => {
  it("an ended call of another session changes nothing; one without a session id ends the call", async () => {
    await start();
    host.fire("interview-started", "s1");
    host.fire("interview-stopped", { id: "old", session_id: "s0", saved: true });
    expect([model.state.phase, model.state.ended]).toEqual(["live", null]);
    host.fire("interview-stopped", { id: "r1", saved: true });
    expect([model.state.phase, model.state.ended?.id]).toEqual(["off", "r1"]);
  });

  it("a discarded call leaves no ended summary", async () => {
    await start();
    host.fire("interview-started", "s1");
    host.fire("interview-stopped", { id: "r1", session_id: "s1", discarded: true });
    expect([model.state.phase, model.state.ended]).toEqual(["off", null]);
  });

  const SILENCE =
    "Your microphone is giving Talvoruna only silence, so your side isn't heard. Check it's plugged in and not muted in your system's sound settings.";
  it.each([
    ["sound from the microphone", [["interview-level", { speaker: "you", level: 0.2 }]], null],
    ["the end of the call", [["interview-stopped", { id: "r1", session_id: "s1", saved: true }]], null],
    ["more silence", [["interview-level", { speaker: "you", level: 0 }]], SILENCE],
    ["sound from the other side", [["interview-level", { speaker: "them", level: 0.5 }]], SILENCE],
  ] as const)("the silence warning after %s: kept only without sound from the microphone", async (_, events, left) => {
    await start();
    host.fire("interview-started", "s1");
    host.fire("interview-error", SILENCE);
    expect(model.state.error).toBe(SILENCE);
    for (const [event, payload] of events) host.fire(event, payload);
    expect(model.state.error).toBe(left);
  });

  it.each([
    ["sound", ["interview-level", { speaker: "you", level: 0.2 }]],
    ["the end of the call", ["interview-stopped", { id: "r1", session_id: "s1", saved: true }]],
  ] as const)("another warning stays after %s", async (_, [event, payload]) => {
    await start();
    host.fire("interview-started", "s1");
    host.fire("interview-error", "Live transcription stopped: Plan limit reached. The recording on this computer continues.");
    host.fire(event, payload);
    expect(model.state.error).toBe("Live transcription stopped: Plan limit reached. The recording on this computer continues.");
  });

  it("a side without sound is told as not available, then as back for a while, and the notice goes", async () => {
    await start();
    host.fire("interview-started", "s1");
    const seen: (string | null)[] = [];
    const look = () => seen.push(soundNotice(model.state.sound));
    look();
    host.fire("interview-status", "mic-unavailable");
    look();
    host.fire("interview-status", "call-audio-unavailable");
    look();
    host.fire("interview-status", "mic-back");
    look();
    await vi.advanceTimersByTimeAsync(SOUND_BACK_MS - 1);
    look();
    await vi.advanceTimersByTimeAsync(1);
    look();
    host.fire("interview-status", "call-audio-back");
    host.fire("interview-status", "call-audio-unavailable");
    await vi.advanceTimersByTimeAsync(SOUND_BACK_MS);
    look();
    host.fire("interview-stopped", { id: "r1", session_id: "s1" });
    look();
    expect(seen).toEqual([
      null,
      "Microphone not available",
      "Microphone not available \u00b7 Call audio not available",
      "Microphone back \u00b7 Call audio not available",
      "Microphone back \u00b7 Call audio not available",
      "Call audio not available",
      "Call audio not available",
      null,
    ]);
  });

  it("audio levels decay by 0.6 per quiet event", async () => {
    await start();
    const seen: number[] = [];
    for (const level of [1, 0, 0]) {
      host.fire("interview-level", { speaker: "them", level });
      seen.push(model.state.levels.them);
    }
    expect(seen.map((v) => Math.round(v * 100) / 100)).toEqual([1, 0.6, 0.36]);
  });

  it("a failed start shows the failure; 'Already starting' keeps the phase", async () => {
    await start({ start_interview: () => Promise.reject("The last call is still saving. Try again in a moment.") });
    await model.start("interview");
    expect([model.state.phase, model.state.error]).toEqual(["off", "The last call is still saving. Try again in a moment."]);
    host.handle("start_interview", () => Promise.reject(failure("already_starting", "Already starting")));
    await model.start("interview");
    expect([model.state.phase, model.state.error]).toEqual(["starting", null]);
  });

  it("people merges move the person and the name and tell the back-end the moved names", async () => {
    await start({ interview_state: () => ({ speaker_names: { A: "Ann" } }) });
    host.fire("interview-started", "s1");
    host.fire("interview-segment", { speaker: "them", label: "A", text: "first" });
    await vi.advanceTimersByTimeAsync(300);
    host.fire("interview-segment", { speaker: "them", label: "C", text: "second" });
    host.fire("interview-people", { people: [], merged: [{ from: "A", to: "B" }, { from: "B", to: "C" }] });
    expect(model.state.people.map((p) => [p.label, p.last])).toEqual([["C", "second"]]);
    expect(host.calls.find((c) => c.name === "name_speakers")?.args).toMatchObject({ names: { C: "Ann" } });
  });

  it.each([
    ["a plain merge", [{ from: "Speaker 2", to: "Speaker 1" }], "Speaker 1", ["Speaker 1", "Cleo", "You"], "Speaker 1"],
    // Speaker 3's name goes with its lines to Speaker 1, who had none.
    ["a chain", [{ from: "Speaker 2", to: "Speaker 3" }, { from: "Speaker 3", to: "Speaker 1" }], "Speaker 1", ["Cleo", "You"], "Cleo"],
    ["a merge into a named speaker", [{ from: "Speaker 2", to: "Speaker 3" }], "Speaker 3", ["Speaker 1", "Cleo", "You"], "Cleo"],
  ])("after %s the held lines and the last heard line read as the kept speaker", async (_, merged, kept, roster, speaking) => {
    await start({
      interview_state: () => ({
        cursor: "c1",
        speaker_names: { "Speaker 3": "Cleo" },
        lines: [
          { id: 1, text: "hello", t0_ms: 1, speaker: "them", label: "Speaker 1" },
          { id: 2, text: "me too", t0_ms: 2, speaker: "them", label: "Speaker 3" },
          { id: 3, text: "and again", t0_ms: 3, speaker: "them", label: "Speaker 2" },
        ],
      }),
    });
    host.fire("interview-started", "s1");
    await vi.advanceTimersByTimeAsync(300);
    host.fire("interview-segment", { speaker: "them", label: "Speaker 2", text: "and again" });
    expect(callRoster(model.state.call.lines, model.state.names).map((r) => r.name)).toContain("Speaker 2");
    host.fire("interview-people", { people: [], merged });
    const names = model.state.names;
    expect(model.state.call.lines.map((l) => l.label)).not.toContain("Speaker 2");
    expect(model.state.call.lines[2].label).toBe(kept);
    expect(model.state.heard?.label).toBe(kept);
    const entries = callRoster(model.state.call.lines, names, model.state.people.map((p) => p.label));
    expect(entries.map((r) => r.name)).toEqual(roster);
    expect(entries.find((r) => r.speaking)?.name).toBe(speaking);
  });

  it.each([
    ["still running", { id: "s1", mode: "interview", elapsed_secs: 5 }, "live"],
    ["gone", null, "off"],
  ])("a failed stop of a call that is %s shows it as %s", async (_, info, phase) => {
    await start({ stop_interview: () => Promise.reject("Couldn't stop") });
    host.fire("interview-started", "s1");
    host.handle("interview_live_info", () => info);
    await model.stop("end button");
    expect(model.state.phase).toBe(phase);
  });

  it("asks for an answer typed or by button", async () => {
    await start({ interview_answer: () => null });
    await model.ask("How?", "deep");
    await model.ask();
    expect(host.calls.filter((c) => c.name === "interview_answer").map((c) => c.args)).toEqual([
      { depth: "deep", question: "How?", source: "typed" },
      { depth: "short", question: null, source: "button" },
    ]);
  });
});

describe("call helpers", () => {
  it("merging people keeps the later last line", () => {
    const p = [
      { label: "A", last: "a", at: 5 },
      { label: "C", last: "c", at: 3 },
    ];
    expect(mergePeople(p, [{ from: "A", to: "B" }, { from: "B", to: "C" }])).toEqual([{ label: "C", last: "a", at: 5 }]);
    expect(moveSpeakerNames({ A: "Ann", C: "Cy" }, [{ from: "A", to: "C" }])).toEqual({ names: { C: "Cy" }, moved: {} });
  });

  it("the roster names people once, drops labels that have names and ends with You", () => {
    const lines = [
      { id: 1, speaker: "them", label: "A", text: "hi", t0_ms: 1 },
      { id: 2, speaker: "them", label: "B", text: "yo", t0_ms: 2 },
      { id: 3, speaker: "you", text: "hello", t0_ms: 3 },
      { id: 4, speaker: "them", label: "A", text: "ok", t0_ms: 4 },
    ];
    expect(callRoster(lines, { A: "Ann" }, ["A", "D"])).toEqual([
      { name: "Ann", speaking: true },
      { name: "B", speaking: false },
      { name: "D", speaking: false },
      { name: "You", speaking: false },
    ]);
    expect(callRoster([], {})).toEqual([]);
  });
});
