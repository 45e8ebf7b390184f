// What became of an ended call, its recovery offer, and the small helpers of
// share links and people shown in the lists.
import { failureCode } from "../bridge/failures";
import { invoke } from "../bridge/host";
import { dayStart, shortRelativeDate } from "./format";

// Which saved calls are shared (the bridge reads them with the titles).
export { sharedIds } from "../bridge/api";

export type AccountCopy =
  | "loading"
  | "error"
  | "gone"
  | { notes?: string | null; notes_status?: string | null; lines?: number | null };

export interface SavedCallFacts {
  audioReady: boolean;
  hasTranscript: boolean;
  flagged: string | null | undefined;
  account: AccountCopy;
  endedMs: number;
  nowMs: number;
}

export type SavedCallIssue = "not-on-account" | "words-missing" | "notes-failed" | "notes-late" | "nothing-heard";

export const NOTES_LATE_MS = 1_800_000;

export function savedCallIssue(f: SavedCallFacts): SavedCallIssue | null {
  if (!f.audioReady || f.hasTranscript) return null;
  if (f.flagged === "not-saved") return "not-on-account";
  if (f.flagged) return "words-missing";
  if (f.account === "loading" || f.account === "error") return null;
  if (f.account === "gone") return "not-on-account";
  const notes = (f.account.notes ?? "") !== "";
  if (f.account.notes_status === "failed") return "notes-failed";
  if (!notes && f.account.notes_status === "pending") return f.nowMs - f.endedMs > NOTES_LATE_MS ? "notes-late" : null;
  if (!notes && (f.account.lines ?? 0) === 0) return "nothing-heard";
  return null;
}

const ISSUE_TEXT: Record<SavedCallIssue, string> = {
  "words-missing":
    "Part of this call didn't reach your account, so its notes and transcript may stop early. The audio is saved on this {device}.",
  "not-on-account": "This call didn't reach your account. The audio is saved on this {device}.",
  "notes-failed": "The notes for this call couldn't be written. The audio is saved on this {device}.",
  "notes-late": "The notes for this call never arrived. The audio is saved on this {device}.",
  "nothing-heard": "Nothing from this call reached your account. The audio is saved on this {device}.",
};
export const savedCallIssueText = (issue: SavedCallIssue, device: string) =>
  ISSUE_TEXT[issue].replace("{device}", device);

export interface CallStoppedLike {
  needs_recovery?: unknown;
  recording_id?: string | null;
  left?: boolean | null;
}
export const recoveryOffered = (stopped: CallStoppedLike | null | undefined) =>
  !!stopped && !!stopped.needs_recovery && !!stopped.recording_id && stopped.left !== true;

export const RECOVERY_EXPLANATION = "Sends the audio to Talvoruna to transcribe, like an upload. Uses one transcription.";

// The user's cancel comes back with the code "cancelled".
export const isCancelled = (e: unknown) => failureCode(e) === "cancelled";
// The back-end's failure passes through with its code.
export const transcribeSavedCall = <T = unknown>(id: string) => invoke("transcribe_saved_call", { id }) as Promise<T>;
export const readSavedTranscript = (id: string) =>
  invoke("read_saved_transcript", { id }).then(
    (t) => (typeof t === "string" ? t : null),
    () => null,
  );
export const cancelSavedTranscription = () =>
  invoke("cancel_transcribe_file").then(
    () => undefined,
    () => undefined,
  );

// The failure of a share-link request: its HTTP status, 0 when the request
// did not get through.
export class ShareError extends Error {
  constructor(readonly status: number) {
    super(`share request failed (${status})`);
    this.name = "ShareError";
  }
}

export type ShareAction = "create" | "stop" | string;

function shareStatusText(status: number): string {
  if (status === 0) return "We couldn't reach Talvoruna. Check your connection and try again.";
  if (status === 401) return "You're signed out. Sign in again from Account, then try again.";
  if (status === 403 || status === 404) return "This call is no longer on your account, so it can't be shared.";
  if (status === 429) return "Too many tries in a short time. Wait a minute and try again.";
  if (status >= 500) return "Something went wrong on our side. Try again in a minute.";
  return "Try again.";
}

export function shareErrorText(error: unknown, action: ShareAction): string {
  const first =
    action === "create"
      ? "Couldn't create the link."
      : action === "stop"
        ? "Couldn't stop sharing."
        : "Couldn't check whether this call is shared.";
  const status = error instanceof ShareError && Number.isFinite(error.status) ? error.status : 0;
  return `${first} ${shareStatusText(status)}`;
}

export const canShare = (recording: { status?: string } | null | undefined, record: unknown) =>
  record != null && record !== "gone" && recording?.status !== "recording";

export const linkForDisplay = (url: string) => url.replace(/^https?:\/\//i, "").replace(/\/+$/, "");

export function personInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return "?";
  const first = Array.from(words[0])[0];
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : "";
  return (first + last).toUpperCase();
}

export function openedLabel(time: string, now: number = Date.now()): string {
  const at = Date.parse(time);
  if (Number.isNaN(at)) return "Opened";
  const today = dayStart(now);
  if (at >= today) return "Opened today";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (at >= yesterday.getTime()) return "Opened yesterday";
  return `Opened ${shortRelativeDate(at, now)}`;
}

export const SPEAKER_COLOURS = ["#1E4E79", "#6B4E9B", "#1F5A3B", "#8A3410", "#7A4B00"] as const;
export function speakerColour(name: string): string {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return SPEAKER_COLOURS[h % SPEAKER_COLOURS.length];
}
