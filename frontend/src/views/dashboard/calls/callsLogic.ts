// The rules of the calls page and its call detail: titles and search of
// the list, the state text of a row, which call is open, the transcript's
// search, copy and current line, and the chat's limits. Plain values in,
// plain values out.
import { callFamily, familyLabel } from "../../../calls/callModes";
import { formatLocale, playClock } from "../../../calls/format";
import type { Turn } from "../../../calls/transcript";
import type { RecordingRow } from "../../../ui/dashboard/kit";

export const CALLS_PAGE_SIZE = 10;

export const searchQuery = (text: string) => text.trim().toLowerCase();

export const rowTitle = (row: Pick<RecordingRow, "id" | "mode">, titles: Record<string, string>) =>
  titles[row.id] || familyLabel(row.mode);

export function rowMatches(row: Pick<RecordingRow, "id" | "mode">, titles: Record<string, string>, query: string): boolean {
  if (query === "") return true;
  return rowTitle(row, titles).toLowerCase().includes(query) || familyLabel(row.mode).toLowerCase().includes(query);
}

export function rowStateText(row: Pick<RecordingRow, "status"> & { needs_recovery?: unknown; transcript_file?: unknown }): string | null {
  if (row.status === "recording") return "recording now";
  if (row.status === "processing") return "saving…";
  if (row.status === "failed") return "not saved";
  if (row.needs_recovery && !row.transcript_file) return "incomplete";
  return null;
}

export const familyTag = (mode: string | null | undefined) => (callFamily(mode) === "meeting" ? "blue" : "rust");

// The selected call wherever it is among all rows (search and dates do not
// close it), else the first row of the page shown.
export function openRow<T extends { id: string }>(all: readonly T[], selected: string | null, page: readonly T[]): T | null {
  if (selected !== null) {
    const row = all.find((r) => r.id === selected);
    if (row) return row;
  }
  return page[0] ?? null;
}

// Every turn, not only the ones a search leaves visible.
export const transcriptCopyText = (turns: readonly Turn[]) =>
  turns.map((t) => `[${playClock(t.start)}] ${t.speaker}: ${t.text}`).join("\n");

export function visibleTurns(turns: readonly Turn[], searchText: string): Turn[] {
  const q = searchQuery(searchText);
  if (q === "") return [...turns];
  return turns.filter((t) => t.text.toLowerCase().includes(q) || t.speaker.toLowerCase().includes(q));
}

// The turn being played: the last one that started at or before the position.
export function currentLineAt(turns: readonly Pick<Turn, "start">[], positionSecs: number): number {
  if (!(positionSecs > 0)) return -1;
  const at = positionSecs * 1000;
  let found = -1;
  for (let i = 0; i < turns.length; i++) if (turns[i].start <= at) found = i;
  return found;
}

export interface SavedAnswer {
  question?: string | null;
  text?: string | null;
  error?: unknown;
}
export const askedQuestions = (answers: unknown): SavedAnswer[] =>
  (Array.isArray(answers) ? (answers as SavedAnswer[]) : []).filter((a) => a && !a.error);

export const openingTab = (record: { notes?: unknown; notes_status?: unknown }) =>
  (typeof record.notes === "string" && record.notes !== "") || record.notes_status === "pending" ? "notes" : "transcript";

export const grouped = (n: number) => n.toLocaleString(formatLocale.value);

// "Tuesday, 3 Mar, 14:05" in the page's locale.
export const callDate = (ms: number) =>
  new Date(ms).toLocaleString(formatLocale.value, { weekday: "long", day: "numeric", month: "short", hour: "numeric", minute: "2-digit" });

// ---- the chat about a call ----

export const QUESTION_LIMIT = 4000;
export const CHAT_HISTORY_LIMIT = 20;

export interface ChatLine {
  role: "user" | "assistant";
  content: string;
}

export const chatQuestion = (text: string) => Array.from(text.trim()).slice(0, QUESTION_LIMIT).join("");

// What a question sends: the chat's messages with text, then the question.
export const chatHistory = (messages: readonly ChatLine[], question: string): ChatLine[] => [
  ...messages.filter((m) => m.content.trim() !== ""),
  { role: "user", content: question },
];

export const CHAT_SUGGESTIONS = {
  meeting: ["Summarize this meeting", "What are my follow-ups?", "What did they ask me?"],
  interview: ["Summarize this interview", "What should I follow up on?", "What did they ask me?"],
} as const;

export const chatTitle = (mode: string | null | undefined) =>
  callFamily(mode) === "meeting" ? "Chat with this meeting" : "Chat with this interview";
