// Page storage: the web storage of the page origin, values as JSON text. A
// missing or unreadable value gives the default; a failed write is dropped.
export function readStored<T>(key: string, fallback: T, valid: (v: unknown) => v is T, store = local()): T {
  try {
    const text = store?.getItem(key);
    if (text == null) return fallback;
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown, store = local()): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // Full or refused storage: the value is simply not kept.
  }
}

export function removeStored(key: string, store = local()): void {
  try {
    store?.removeItem(key);
  } catch {
    // As with writes.
  }
}

function local(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const StorageKey = {
  answerLength: "tvr.v2.answerLength",
  keepRecordingsDays: "tvr.v2.keepRecordingsDays",
  customWords: "tvr.v2.customWords",
} as const;

// The plain window event that views showing the custom words reload on.
export const WORDS_CHANGED = "tvr-v2-words-changed";

export type AnswerLength = "short" | "full";
export type KeepDays = 0 | 90 | 30;

const isAnswerLength = (v: unknown): v is AnswerLength => v === "short" || v === "full";
const isKeepDays = (v: unknown): v is KeepDays => v === 0 || v === 90 || v === 30;

export const answerLength = () => readStored<AnswerLength>(StorageKey.answerLength, "short", isAnswerLength);
export const setAnswerLength = (v: AnswerLength) => writeStored(StorageKey.answerLength, v);
// The depth of an answer asked from a page: the chosen length. "Fuller
// answer" asks "deep", the other of "short": it is offered only beside a
// short answer, so with "full" chosen it still asks for more, not less. The
// answer keys keep their own depths.
export const answerDepth = (): "short" | "deep" => (answerLength() === "full" ? "deep" : "short");
export const keepRecordingsDays = () => readStored<KeepDays>(StorageKey.keepRecordingsDays, 0, isKeepDays);
export const setKeepRecordingsDays = (v: KeepDays) => writeStored(StorageKey.keepRecordingsDays, v);
