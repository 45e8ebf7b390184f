// Transcription of a file the user drops or chooses: one state per window,
// kept outside the cards, so a transcription goes on (and keeps its result)
// while the user visits other pages; every card of the window shows it.
// Also the label operations the history and home pages use for uploads.
import { cancelTranscribeFile, pickTranscribeFile, transcribeFile as transcribeFileCmd } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { listen, type Commands } from "../../../bridge/host";
import { durationWords } from "../../../calls/format";

export type FileTranscriptionResult = Commands["transcribe_file_cmd"]["reply"];

export type UploadState =
  | { kind: "idle"; error: string | null }
  | { kind: "working"; name: string; sent: number; total: number }
  | { kind: "done"; result: FileTranscriptionResult };

// What the back-end's failure reads when the user cancelled.
export const CANCELLED_TEXT = "cancelled";
export const PARAGRAPH_LIMIT = 420;

// ---- labels and texts ----

export function uploadLabelParts(name: string, seconds: number | null | undefined): [string, string] {
  const s = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
  return [name === "" ? "Recording" : name, s > 0 ? ` · ${durationWords(s)}` : ""];
}

export const uploadLabel = (name: string, seconds: number | null | undefined) => uploadLabelParts(name, seconds).join("");

export const isUpload = (entry: { source?: string | null }) => entry.source === "upload";

export const transcribingText = (seconds?: number) =>
  seconds !== undefined && seconds > 0
    ? `Transcribing · ${durationWords(seconds)} · usually under a minute`
    : "Transcribing · usually under a minute";

// None while nothing is known (total 0) or everything is sent and the
// service is transcribing.
export function progressFraction(sent: number, total: number): number | null {
  if (!(total > 0) || sent >= total) return null;
  return Math.min(1, Math.max(0, sent / total));
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// A sentence: anything but the end marks, then one or more of them and any
// closing quotes and brackets (or the end of the text), with the white
// space after it.
const SENTENCE = /[^.!?]+(?:[.!?]+["')\]]*|$)\s*|[.!?]+["')\]]*\s*/g;

export function transcriptParagraphs(text: string, limit = PARAGRAPH_LIMIT): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const piece = raw.trim();
    if (piece === "") continue;
    if (piece.length <= limit) {
      out.push(piece);
      continue;
    }
    let current = "";
    for (const sentence of piece.match(SENTENCE) ?? [piece]) {
      if (current !== "" && current.length + sentence.length > limit) {
        const closed = current.trim();
        if (closed !== "") out.push(closed);
        current = "";
      }
      current += sentence;
    }
    const last = current.trim();
    if (last !== "") out.push(last);
  }
  return out;
}

// ---- the window's store ----

let state: UploadState = { kind: "idle", error: null };
const listeners = new Set<() => void>();
let progressSubscribed = false;

function set(next: UploadState) {
  state = next;
  for (const l of [...listeners]) l();
}

export const uploadState = (): UploadState => state;

export function subscribeUpload(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The progress events are heard from the first transcription on; a failed
// subscription is tried again by the next one (the bar then stays
// indeterminate).
function ensureProgress() {
  if (progressSubscribed) return;
  progressSubscribed = true;
  listen("upload-progress", (e) => {
    if (state.kind !== "working") return;
    const p = e.payload;
    if (p && typeof p.sent === "number" && typeof p.total === "number") set({ ...state, sent: p.sent, total: p.total });
  }).catch(() => {
    progressSubscribed = false;
  });
}

export async function transcribeFile(path: string): Promise<void> {
  if (state.kind === "working") return;
  ensureProgress();
  set({ kind: "working", name: fileNameOf(path), sent: 0, total: 0 });
  try {
    const result = await transcribeFileCmd<FileTranscriptionResult>(path);
    set({ kind: "done", result });
  } catch (e) {
    const text = failureText(e);
    set({ kind: "idle", error: text === CANCELLED_TEXT ? null : text });
  }
}

export async function chooseFile(): Promise<void> {
  if (state.kind === "working") return;
  let path: string | null;
  try {
    path = await pickTranscribeFile();
  } catch (e) {
    set({ kind: "idle", error: `Couldn't open the file picker: ${failureText(e)}` });
    return;
  }
  if (path) await transcribeFile(path);
}

export const cancelTranscription = () => cancelTranscribeFile();

export const dismissUpload = () => set({ kind: "idle", error: null });

export function resetUploadForTests() {
  state = { kind: "idle", error: null };
  listeners.clear();
  progressSubscribed = false;
}
