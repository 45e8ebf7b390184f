// The home page's rules, apart from its view: which mode shows, the call
// types and the call mode their documents and start use, what a start needs
// first, the recent items and the journal card's counts.
import type { Settings } from "../../../bridge/api";
import { callFamily, familyLabel } from "../../../calls/callModes";
import { durationWords, middleEllipsis, timestampMs } from "../../../calls/format";
import { resolveCallMode, type RecordingRow } from "../../../ui/dashboard/kit";
import type { HistoryEntry } from "../../../ui/dashboard/watchers";

export type HomeMode = "voice" | "agent";
export const shownMode = (s: Pick<Settings, "app_mode"> | null): HomeMode => (s?.app_mode === "ai_paste" ? "agent" : "voice");
export const appModeOf = (mode: HomeMode) => (mode === "agent" ? "ai_paste" : "stt");

export const MODE_OPTIONS = [
  ["voice", "Voice to Text"],
  ["agent", "Vivodor"],
] as const;

export type CallType = "interview" | "meeting";
export interface CallTypeText {
  id: CallType;
  label: string;
  line: string;
  field: string;
  hint: string;
  start: string;
}
export const CALL_TYPES: readonly CallTypeText[] = [
  {
    id: "interview",
    label: "Interview",
    line: "Answers to interview questions",
    field: "What role is the interview for?",
    hint: "e.g. Senior backend engineer, AI agents",
    start: "Start interview",
  },
  {
    id: "meeting",
    label: "Meeting",
    line: "Notes, action items, typed questions",
    field: "Meeting name (optional)",
    hint: "e.g. Weekly product sync",
    start: "Start meeting",
  },
];
export const FIELD_LIMIT = 400;

type CallSettings = Pick<Settings, "agent_mode" | "last_call_mode">;

// The call type the card starts on.
export const initialCallType = (s: CallSettings | null): CallType => (s ? callFamily(resolveCallMode(s)) : "interview");

// The call mode the documents and the start use: an interview keeps the
// kind of interview the settings chose ("coding", ...), a meeting is a meeting.
export function contextMode(type: CallType, s: CallSettings | null): string {
  if (type === "interview" && s) {
    const mode = resolveCallMode(s);
    if (callFamily(mode) === "interview") return mode;
  }
  return type;
}

// The type an agent-mode-changed payload selects, or none.
export function typeFromAgentMode(payload: unknown): CallType | null {
  if (typeof payload !== "string" || payload === "" || payload === "general") return null;
  return callFamily(payload);
}

export interface ContextDocs {
  cv?: { filename?: string | null } | null;
  jd?: { filename?: string | null } | null;
  [kind: string]: unknown;
}
export const asDocs = (v: unknown): ContextDocs | null => (v && typeof v === "object" ? (v as ContextDocs) : null);

export const NEED_CV = "Add your CV to start — the answers are built from it.";
export const NEED_ROLE = "Say what role the interview is for, or add the job description.";

// Why a start cannot go ahead yet, or null.
export function startProblem(type: CallType, docs: ContextDocs | null, text: string): string | null {
  if (type !== "interview") return null;
  if (!docs?.cv) return NEED_CV;
  if (!docs.jd && text === "") return NEED_ROLE;
  return null;
}

// What the typed field uploads before a start, or null for an empty field.
export function fieldDocument(type: CallType, text: string): { kind: string; text: string } | null {
  if (text === "") return null;
  return type === "interview" ? { kind: "jd", text: `Role: ${text}` } : { kind: "notes", text: `Meeting: ${text}` };
}

// The button text of a document chip.
export const chipName = (name: string | null | undefined, label: string) => middleEllipsis(name || label, 22);
export const uploadingText = (picked: string | null) => (picked === null ? "Choose a file…" : `Uploading ${middleEllipsis(picked, 26)}…`);

export const stopText = (stopping: boolean, type: CallType) => (stopping ? "Stopping…" : type === "meeting" ? "End meeting" : "Stop");

// A transcribed file's name with its length ("Recording" without a name).
export const uploadLabel = (name: string | null | undefined, seconds: number) =>
  `${name || "Recording"}${seconds > 0 ? ` · ${durationWords(seconds)}` : ""}`;

export interface RecentItem {
  kind: "voice" | "upload" | "agent";
  time: number;
  id: string;
  text: string;
  label: string;
}

export const RECENT_LIMIT = 4;
export const RECENT_CALLS = 3;

// History newest first and recording rows newest first, as the watchers
// give them; null while neither has loaded.
export function recentItems(history: readonly HistoryEntry[] | null, rows: readonly RecordingRow[] | null, titles: Record<string, string>): RecentItem[] | null {
  if (history === null && rows === null) return null;
  const items: RecentItem[] = [];
  for (const e of (history ?? []).slice(0, RECENT_LIMIT)) {
    const upload = e.source === "upload";
    items.push({
      kind: upload ? "upload" : "voice",
      time: timestampMs(e.timestamp),
      id: e.id,
      text: e.text,
      label: upload ? uploadLabel(e.file_name, e.duration_secs) : e.text,
    });
  }
  for (const r of (rows ?? []).slice(0, RECENT_CALLS)) {
    const title = titles[r.id];
    items.push({
      kind: "agent",
      time: r.started_at_ms,
      id: r.id,
      text: "",
      label: `${familyLabel(r.mode)}${title ? ` · ${title}` : ""} · ${durationWords(r.duration_secs)}`,
    });
  }
  return items.sort((a, b) => b.time - a.time).slice(0, RECENT_LIMIT);
}

export const RECENT_TAGS: Record<RecentItem["kind"], string> = { agent: "Vivodor", upload: "Upload", voice: "Voice" };

// The line under today's journal entry: how many came before it.
export function earlierEntries(count: number): string | null {
  const n = count - 1;
  if (n < 1) return null;
  return n === 1 ? "1 earlier entry today" : `${n} earlier entries today`;
}

export interface Tile {
  title: string;
  text: string;
}
export function voiceTiles(toggle: boolean, key: string): Tile[] {
  return [
    { title: toggle ? `1 · Tap ${key}` : `1 · Hold ${key}`, text: "In any app, wherever you're typing." },
    { title: "2 · Speak", text: "Naturally. Pauses are fine." },
    { title: toggle ? "3 · Tap again" : "3 · Let go", text: "Your words are typed in for you." },
  ];
}
