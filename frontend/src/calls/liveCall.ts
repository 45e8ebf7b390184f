// The state of a running call as one page sees it: built from the back-end's
// call events, completed by a poll of the service's own view of the call,
// and three actions (start, stop, ask). Each page keeps its own; nothing is
// shared between windows and nothing is stored.
import { appLog, interviewAnswer, interviewLiveInfo, interviewState, nameSpeakers, startInterview, stopInterview } from "../bridge/api";
import type { EventName, Events } from "../bridge/host";
import { subscribe } from "../bridge/events";
import { failureCode, failureText } from "../bridge/failures";
import { osIsPc } from "../bridge/platform";
import { CALL_MODES, callFamily, currentModeName, familyLabel, INTERVIEW_MODES } from "./callModes";

export type CallPhase = "off" | "starting" | "waiting-for-permission" | "live" | "stopping";

export interface CallSegment {
  speaker: string;
  label?: string | null;
  text: string;
  name?: string | null;
}
export interface CallAnswer {
  id: number | string;
  question: string;
  depth: string;
  text: string;
  done: boolean;
  error?: string;
}
export interface CallPerson {
  label: string;
  last: string;
  at: number;
}
export interface ServerLine {
  id: string | number;
  text: string;
  t0_ms: number;
  speaker: string;
  label?: string | null;
  name?: string | null;
  [key: string]: unknown;
}
export interface LatestAnswer {
  id?: string | number;
  asked_from?: string;
  question?: string;
  text?: string;
  done?: boolean;
  error?: unknown;
}
export interface ServerCallState {
  cursor: unknown;
  lines: ServerLine[];
  names: Record<string, string>;
  latestAnswer: LatestAnswer | null;
  chromeActive: boolean;
  ended: boolean;
  recordId: string | null;
  polls: number;
}
export interface CallStopped {
  id?: string | null;
  session_id?: string | null;
  mode?: string;
  secs?: number;
  saved?: boolean;
  reason?: string | null;
  left?: boolean;
  recording_id?: string | null;
  needs_recovery?: boolean;
  discarded?: boolean;
}
export interface LiveCallInfo {
  id?: string;
  mode?: string;
  elapsed_secs?: number;
}
export interface Merge {
  from: string;
  to: string;
}

export const initialServerState = (): ServerCallState => ({
  cursor: null,
  lines: [],
  names: {},
  latestAnswer: null,
  chromeActive: false,
  ended: false,
  recordId: null,
  polls: 0,
});

export interface LiveCallState {
  phase: CallPhase;
  error: string | null;
  heard: CallSegment | null;
  answer: CallAnswer | null;
  timer: string;
  levels: { them: number; you: number };
  people: CallPerson[];
  speakerNames: Record<string, string>;
  names: Record<string, string>;
  meetConnected: boolean;
  call: ServerCallState;
  liveMode: string | null;
  ended: CallStopped | null;
  offline: boolean;
  // Each side's sound while the call runs: missing (no audio for a while,
  // as when the sound server restarts or a device goes), just back, or fine.
  sound: { you: SideSound; them: SideSound };
}

export type SideSound = "ok" | "missing" | "back";

// How long "back" stays shown after a side's audio returns.
export const SOUND_BACK_MS = 4000;

// The island's line for the sides whose sound is missing or just back;
// null when both are fine.
export function soundNotice(sound: { you: SideSound; them: SideSound }): string | null {
  const part = (side: SideSound, name: string) =>
    side === "missing" ? `${name} not available` : side === "back" ? `${name} back` : null;
  const parts = [part(sound.you, "Microphone"), part(sound.them, "Call audio")].filter((p) => p !== null);
  return parts.length === 0 ? null : parts.join(" \u00b7 ");
}

// Call modes and their families.
export const isInterviewMode = (m: string | null | undefined) => INTERVIEW_MODES.includes(m ?? "");
export const isMeetingMode = (m: string | null | undefined) => currentModeName(m) === "meeting";
export const isCallMode = (m: string | null | undefined) => CALL_MODES.includes(m ?? "");
export const normaliseMode = currentModeName;
export { callFamily, familyLabel };

const blank = (t: unknown) => typeof t !== "string" || t.trim() === "";

// Elapsed whole seconds as the call views show them: mm:ss, with whole
// hours in front from one hour on.
export function callTimer(secs: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const clock = `${two(Math.floor(secs / 60) % 60)}:${two(secs % 60)}`;
  return secs >= 3600 ? `${Math.floor(secs / 3600)}:${clock}` : clock;
}

// The wait before the next poll, growing with the failures in a row.
export const statePollDelay = (failures: number) =>
  failures === 0 ? 2000 : Math.min(30000, 2000 * 2 ** Math.min(failures, 4));

export function speakerLabel(line: { speaker?: string; name?: string | null; label?: string | null }, names: Record<string, string>): string {
  if (line.speaker === "you") return "You";
  if (!blank(line.name)) return (line.name as string).trim();
  if (line.label) return names[line.label] ? names[line.label] : line.label;
  return "Them";
}

export function heardLine(line: CallSegment | ServerLine | null | undefined, names: Record<string, string>): string | null {
  if (!line || blank(line.text)) return null;
  return `${speakerLabel(line, names)}: \u201c${line.text.trim()}\u201d`;
}

export interface RosterEntry {
  name: string;
  speaking: boolean;
}
export function callRoster(lines: ServerLine[], names: Record<string, string>, labels: string[] = []): RosterEntry[] {
  const collected: string[] = [];
  const add = (n: string | undefined) => {
    if (n && n !== "You" && !collected.includes(n)) collected.push(n);
  };
  for (const l of lines) if (l.speaker === "them") add(speakerLabel(l, names));
  for (const label of labels) add(names[label] || label);
  for (const v of Object.values(names)) add(v);
  const kept = collected.filter((n) => !Object.prototype.hasOwnProperty.call(names, n));
  const last = [...lines].reverse().find((l) => !blank(l.text));
  const speakingName = last && last.speaker === "them" ? speakerLabel(last, names) : null;
  const out = kept.map((name) => ({ name, speaking: name === speakingName }));
  if (lines.length > 0 || out.length > 0) out.push({ name: "You", speaking: last?.speaker === "you" });
  return out;
}

export function callEndNotice(stopped: CallStopped | null | undefined): string | null {
  if (!stopped) return null;
  if (stopped.reason === "session-gone")
    return stopped.saved
      ? "Talvoruna closed this call after a long pause (the computer slept or went offline), so it ended. The recording is on this computer, and the notes cover the call up to the pause."
      : "Talvoruna lost this call (the computer slept or went offline), so it ended. The recording is on this computer, but notes couldn't be written for it.";
  if (stopped.reason === "signed-out")
    return "You were signed out, so the call ended. The recording is on this computer. Sign in again to start another call.";
  return null;
}

// The back-end's warning of a microphone that gives only silence. It holds
// while the silence does: the first sound from the microphone, or the end of
// the call, takes it away.
export const SILENCE_WARNING_START = "Your microphone is giving Talvoruna only silence";
export const isSilenceWarning = (error: string | null | undefined) => typeof error === "string" && error.startsWith(SILENCE_WARNING_START);

export const offlineNotice = "Lost the connection to Talvoruna. Still recording on this computer; what's said is sent when it's back.";
export const meetInCall = (live: boolean, chromeActive: boolean, meetConnected: boolean) => live && (chromeActive || meetConnected);
export const meetEndLogLine = (choice: string) =>
  "[interview] End with Google Meet in the call: " +
  (choice === "stop-here" ? "stop on this computer only" : choice === "end-call" ? "end the call" : "cancelled");
export const meetChipText = (os: string) => `Meet \u21c4 ${osIsPc(os) ? "computer" : "Mac"}`;
export const extensionTipDue = (storeUrl: string, dismissed: boolean, live: boolean, chromeActive: boolean, meetOpen: boolean) =>
  !blank(storeUrl) && !dismissed && live && !chromeActive && meetOpen;
export const rosterOpen = (chromeActive: boolean, choice: boolean | null | undefined) =>
  choice === true || choice === false ? choice : chromeActive;

export function mergeServerState(state: ServerCallState, reply: Record<string, unknown> | null | undefined): ServerCallState {
  const r = reply && typeof reply === "object" ? reply : {};
  const byId = new Map<string, ServerLine>();
  for (const l of state.lines) byId.set(String(l.id), l);
  for (const l of Array.isArray(r.lines) ? r.lines : []) {
    if (l && typeof l === "object" && typeof l.text === "string" && l.text.trim() !== "") byId.set(String(l.id), l as ServerLine);
  }
  const lines = [...byId.values()].sort((a, b) => (a.t0_ms ?? 0) - (b.t0_ms ?? 0)).slice(-60);
  const names = { ...state.names };
  const given = r.speaker_names && typeof r.speaker_names === "object" ? (r.speaker_names as Record<string, unknown>) : {};
  for (const [label, v] of Object.entries(given)) if (typeof v === "string" && v.trim() !== "") names[label] = v.trim();
  const keep = <T>(v: unknown, old: T): T => (v === undefined || v === null ? old : (v as T));
  const clients = r.clients as { chrome?: { active?: unknown } } | undefined;
  return {
    cursor: keep(r.cursor, state.cursor),
    lines,
    names,
    latestAnswer: keep(r.latest_answer, state.latestAnswer),
    recordId: keep(r.record_id, state.recordId),
    chromeActive: clients?.chrome?.active === true,
    ended: r.ended === true,
    polls: state.polls + 1,
  };
}

export function meetAnswer(latest: LatestAnswer | null | undefined, firstPoll: boolean, current: CallAnswer | null): Omit<CallAnswer, "depth"> | null {
  if (!latest || latest.asked_from !== "chrome") return null;
  const id = `meet:${latest.id}`;
  if (firstPoll && latest.done === true) return null;
  const error = latest.error ? "The answer was cut off. Ask again." : undefined;
  const text = latest.text ?? "";
  const done = Boolean(latest.done || latest.error);
  if (current && current.id === id && current.text === text && current.done === Boolean(latest.done)) return null;
  const out: Omit<CallAnswer, "depth"> = { id, question: latest.question ?? "", text, done };
  if (error) out.error = error;
  return out;
}

export function mergePeople(people: CallPerson[], merged: Merge[]): CallPerson[] {
  let out = [...people];
  for (const { from, to } of merged) {
    const src = out.find((p) => p.label === from);
    if (!src || from === to) continue;
    const dst = out.find((p) => p.label === to);
    if (!dst) {
      out = out.map((p) => (p === src ? { ...p, label: to } : p));
      continue;
    }
    const later = src.at > dst.at ? src : dst;
    out = out.filter((p) => p !== src).map((p) => (p === dst ? { ...p, last: later.last, at: later.at } : p));
  }
  return out;
}

// A merge folds one speaker into another: the lines already held under the
// merged label read as the kept one, so the roster and "who is speaking"
// drop the merged speaker. Merges apply in order (A→B then B→C gives C).
export function relabelLines<T extends { label?: string | null }>(lines: T[], merged: Merge[]): T[] {
  const target = (label: string) => {
    let out = label;
    for (const { from, to } of merged) if (out === from) out = to;
    return out;
  };
  return lines.map((l) => {
    if (!l.label) return l;
    const label = target(l.label);
    return label === l.label ? l : { ...l, label };
  });
}

export function moveSpeakerNames(names: Record<string, string>, merged: Merge[]): { names: Record<string, string>; moved: Record<string, string> } {
  const copy = { ...names };
  const moved: Record<string, string> = {};
  for (const { from, to } of merged) {
    const name = copy[from];
    if (blank(name) || from === to) continue;
    if (blank(copy[to])) {
      copy[to] = name.trim();
      moved[to] = name.trim();
    }
    delete copy[from];
  }
  return { names: copy, moved };
}

type Listener = (s: LiveCallState) => void;

export class LiveCallModel {
  private s: LiveCallState = {
    phase: "off",
    error: null,
    heard: null,
    answer: null,
    timer: callTimer(0),
    levels: { them: 0, you: 0 },
    people: [],
    speakerNames: {},
    names: {},
    meetConnected: false,
    call: initialServerState(),
    liveMode: null,
    ended: null,
    offline: false,
    sound: { you: "ok", them: "ok" },
  };
  private soundTimers: { you?: ReturnType<typeof setTimeout>; them?: ReturnType<typeof setTimeout> } = {};
  private sessionId: string | null = null;
  private startedAt = 0;
  private elapsed = 0;
  private listeners = new Set<Listener>();
  private unsubscribe: (() => void)[] = [];
  private tick: ReturnType<typeof setInterval> | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private pollRound = 0;
  private closed = false;

  constructor() {
    const on = <K extends EventName>(e: K, f: (p: Events[K]) => void) =>
      this.unsubscribe.push(subscribe(e, (p) => !this.closed && f(p)));
    on("interview-status", (p) => {
      if (this.s.phase === "off") return;
      if (p === "waiting-for-permission") this.set({ phase: "waiting-for-permission" });
      else if (p === "listening") {
        if (this.startedAt === 0) this.startedAt = Date.now();
        this.set({ phase: "live" });
      } else if (p === "mic-unavailable") this.setSound("you", "missing");
      else if (p === "mic-back") this.setSound("you", "back");
      else if (p === "call-audio-unavailable") this.setSound("them", "missing");
      else if (p === "call-audio-back") this.setSound("them", "back");
    });
    on("interview-started", (p) => {
      this.sessionId = typeof p === "string" ? p : null;
      if (this.startedAt === 0) this.startedAt = Date.now();
      this.set({
        people: [],
        speakerNames: {},
        meetConnected: false,
        ...(this.s.phase === "waiting-for-permission" ? {} : { phase: "live" as const }),
      });
    });
    on("interview-rejoined", (p) => {
      this.sessionId = p?.id ?? null;
      this.startedAt = Date.now() - (p?.elapsed_secs ?? 0) * 1000;
      this.set({ liveMode: p?.mode ?? null, error: null, answer: null, ended: null });
    });
    on("interview-stopping", () => {
      if (this.s.phase !== "off") this.set({ phase: "stopping" });
    });
    on("interview-connection", (p) => this.set({ offline: !p?.ok }));
    on("interview-stopped", (p) => {
      if (p?.session_id && this.sessionId && p.session_id !== this.sessionId) return;
      this.sessionId = null;
      this.startedAt = 0;
      this.set({
        phase: "off",
        liveMode: null,
        call: initialServerState(),
        offline: false,
        heard: null,
        speakerNames: {},
        meetConnected: false,
        levels: { them: 0, you: 0 },
        sound: { you: "ok", them: "ok" },
        ended: p && p.id && p.discarded !== true ? p : null,
        ...(isSilenceWarning(this.s.error) ? { error: null } : {}),
      });
      this.clearSoundTimers();
    });
    on("interview-error", (p) => this.set({ error: p }));
    on("interview-speakers", (p) =>
      this.set({ speakerNames: p?.names ?? {}, meetConnected: Boolean(p?.meet) }),
    );
    on("interview-level", (p) => {
      if (p?.speaker !== "them" && p?.speaker !== "you") return;
      const levels = { ...this.s.levels };
      levels[p.speaker] = Math.max(Number(p.level) || 0, 0.6 * levels[p.speaker]);
      const soundBack = p.speaker === "you" && (Number(p.level) || 0) > 0 && isSilenceWarning(this.s.error);
      this.set(soundBack ? { levels, error: null } : { levels });
    });
    on("interview-partial", (p) => this.set({ heard: p }));
    on("interview-segment", (p) => {
      const patch: Partial<LiveCallState> = { heard: p };
      if (p?.speaker === "them" && p.label) {
        const now = Date.now();
        const found = this.s.people.some((x) => x.label === p.label);
        patch.people = found
          ? this.s.people.map((x) => (x.label === p.label ? { ...x, last: p.text, at: now } : x))
          : [...this.s.people, { label: p.label, last: p.text, at: now }];
      }
      const a = this.s.answer;
      if (a && a.error && !a.text && !a.question) patch.answer = null;
      this.set(patch);
    });
    on("interview-people", (p) => {
      const merged = Array.isArray(p?.merged) ? p.merged : [];
      if (merged.length === 0) return;
      const people = mergePeople(this.s.people, merged);
      const { moved } = moveSpeakerNames(this.s.names, merged);
      const speakerNames = moveSpeakerNames(this.s.speakerNames, merged).names;
      const call = { ...this.s.call, lines: relabelLines(this.s.call.lines, merged), names: moveSpeakerNames(this.s.call.names, merged).names };
      const heard = this.s.heard ? relabelLines([this.s.heard], merged)[0] : null;
      this.set({ people, speakerNames, call, heard });
      if (Object.keys(moved).length > 0) void nameSpeakers(moved).catch(() => {});
    });
    on("interview-answer-start", (p) =>
      this.set({ answer: { id: Date.now(), question: p?.question ?? "", depth: p?.depth || "short", text: "", done: false } }),
    );
    on("interview-answer-delta", (p) => {
      if (this.s.answer) this.set({ answer: { ...this.s.answer, text: this.s.answer.text + (p ?? "") } });
    });
    on("interview-answer-done", () => {
      if (this.s.answer) this.set({ answer: { ...this.s.answer, done: true } });
    });
    on("interview-answer-error", (p) => {
      const a = this.s.answer;
      this.set({
        answer: { id: a?.id ?? Date.now(), question: a?.question ?? "", depth: a?.depth ?? "short", text: a?.text ?? "", done: true, error: p },
      });
    });
    interviewLiveInfo().then(
      (info) => {
        if (this.closed || !info || !info.id) return;
        this.sessionId = info.id;
        this.startedAt = Date.now() - (info.elapsed_secs ?? 0) * 1000;
        this.set({ liveMode: info.mode ?? null, ...(this.s.phase === "off" ? { phase: "live" as const } : {}) });
      },
      () => {},
    );
  }

  get state(): LiveCallState {
    return this.s;
  }

  onChange(l: Listener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  close(): void {
    this.closed = true;
    this.clearSoundTimers();
    for (const u of this.unsubscribe) u();
    this.unsubscribe = [];
    this.stopTick();
    this.stopPoll();
    this.listeners.clear();
  }

  async start(mode: string): Promise<void> {
    this.elapsed = 0;
    this.startedAt = 0;
    this.set({ error: null, answer: null, ended: null, offline: false, phase: "starting", timer: callTimer(0) });
    try {
      await startInterview(mode);
    } catch (e) {
      if (failureCode(e) === "already_starting" || this.closed) return;
      this.set({ phase: "off", error: failureText(e) });
    }
  }

  async stop(reason: string, keepCall = false): Promise<void> {
    this.set({ phase: "stopping" });
    let failed = false;
    try {
      await stopInterview({ reason, keepCall });
    } catch {
      failed = true;
    }
    if (this.closed) return;
    // A stop that failed may have left the call running: ask the back-end
    // rather than showing a recording call as ended.
    if (failed && this.s.phase === "stopping") {
      const info = await interviewLiveInfo().catch(() => null);
      if (this.closed) return;
      if (info && info.id && this.s.phase === "stopping") {
        this.set({ phase: "live" });
        return;
      }
    }
    this.set({ phase: "off" });
  }

  async ask(question?: string | null, depth = "short"): Promise<void> {
    const q = question ?? null;
    const source = typeof q === "string" && q.trim() !== "" ? "typed" : "button";
    try {
      await interviewAnswer(depth, q as string, source);
    } catch {
      // The answer arrives through the answer events, or not at all.
    }
  }

  private setSound(side: "you" | "them", to: SideSound) {
    const t = this.soundTimers[side];
    if (t) clearTimeout(t);
    this.soundTimers[side] = undefined;
    if (to === "back")
      this.soundTimers[side] = setTimeout(() => {
        this.soundTimers[side] = undefined;
        if (this.s.sound[side] === "back") this.set({ sound: { ...this.s.sound, [side]: "ok" } });
      }, SOUND_BACK_MS);
    this.set({ sound: { ...this.s.sound, [side]: to } });
  }
  private clearSoundTimers() {
    for (const side of ["you", "them"] as const) {
      const t = this.soundTimers[side];
      if (t) clearTimeout(t);
      this.soundTimers[side] = undefined;
    }
  }

  setError(error: string | null) {
    this.set({ error });
  }
  setAnswer(answer: CallAnswer | null) {
    this.set({ answer });
  }
  clearEnded() {
    this.set({ ended: null });
  }

  private set(patch: Partial<LiveCallState>) {
    if (this.closed) return;
    const before = this.s.phase;
    const next = { ...this.s, ...patch };
    if ("call" in patch || "speakerNames" in patch) next.names = { ...next.call.names, ...next.speakerNames };
    this.s = next;
    if (before !== next.phase) this.phaseChanged(before, next.phase);
    for (const l of [...this.listeners]) l(this.s);
  }

  private phaseChanged(before: CallPhase, now: CallPhase) {
    if (now === "off") this.stopTick();
    else if (before === "off") this.startTick();
    if (now === "live") this.startPoll();
    else if (before === "live") this.stopPoll();
  }

  private startTick() {
    this.stopTick();
    this.tick = setInterval(() => {
      this.elapsed = this.startedAt === 0 ? 0 : Math.floor((Date.now() - this.startedAt) / 1000);
      const timer = callTimer(this.elapsed);
      if (timer !== this.s.timer) this.set({ timer });
    }, 500);
  }
  private stopTick() {
    if (this.tick) clearInterval(this.tick);
    this.tick = null;
  }

  private startPoll() {
    this.stopPoll();
    const round = ++this.pollRound;
    let working = initialServerState();
    let failures = 0;
    const alive = () => !this.closed && round === this.pollRound && this.s.phase === "live";
    const schedule = (ms: number) => {
      this.pollTimer = setTimeout(poll, ms);
    };
    const poll = async () => {
      this.pollTimer = null;
      let reply: Record<string, unknown> | null;
      try {
        reply = await interviewState<Record<string, unknown>>(working.cursor);
      } catch {
        if (!alive()) return;
        failures++;
        schedule(statePollDelay(failures));
        return;
      }
      if (!alive()) return;
      failures = 0;
      const firstPoll = working.polls === 0;
      working = mergeServerState(working, reply);
      const patch: Partial<LiveCallState> = { call: working };
      const a = meetAnswer(working.latestAnswer, firstPoll, this.s.answer);
      if (a) patch.answer = { ...a, depth: "short" };
      this.set(patch);
      if (working.ended && this.s.phase === "live") {
        void appLog("[interview] the call ended in Google Meet");
        this.set({ phase: "stopping" });
        try {
          await stopInterview({ reason: "ended in Google Meet", remote: true, recordId: working.recordId ?? undefined });
        } catch {
          // The stopped event, or its absence, is the back-end's.
        }
        if (!this.closed) this.set({ phase: "off" });
        return;
      }
      schedule(statePollDelay(0));
    };
    schedule(300);
  }
  private stopPoll() {
    this.pollRound++;
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }
}
