// What the settings page works out from the settings and the recordings:
// the languages offered, the call types, the storage used, the masked token.
import { countText, sizeText } from "../../../calls/format";
import { CALL_MODE_LABELS, type RecordingRow } from "../../../ui/dashboard/kit";

export const SAVED_SHOW_MS = 1600;

export const LANGUAGES: readonly (readonly [string, string])[] = [
  ["en", "English"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["pt", "Portuguese"],
  ["it", "Italian"],
  ["nl", "Dutch"],
  ["ru", "Russian"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
  ["zh", "Chinese"],
  ["ar", "Arabic"],
  ["hi", "Hindi"],
];

// The platform's name of a language in the interface's language, or the
// code itself when it has none.
export function languageName(code: string, uiLanguage = typeof navigator === "undefined" ? "en" : navigator.language): string {
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: "language", fallback: "none" }).of(code);
    return name && name !== "" ? name : code;
  } catch {
    return code;
  }
}

export function languageOptions(stored: string, uiLanguage?: string): (readonly [string, string])[] {
  if (stored === "" || LANGUAGES.some(([v]) => v === stored)) return [...LANGUAGES];
  return [...LANGUAGES, [stored, languageName(stored, uiLanguage)]];
}

export function callTypeValue(agentMode: string | null | undefined): string {
  const mode = agentMode === "sales" ? "meeting" : (agentMode ?? "");
  return mode === "" ? "interview" : mode;
}

export function callTypeOptions(current: string): (readonly [string, string])[] {
  const options: (readonly [string, string])[] = [
    ["interview", "Interview"],
    ["meeting", "Meeting"],
  ];
  if (current !== "interview" && current !== "meeting") options.push([current, CALL_MODE_LABELS[current] ?? current]);
  return options;
}

export function storageUsed(rows: readonly RecordingRow[] | null): string {
  if (rows === null) return "…";
  return sizeText(rows.reduce((n, r) => n + (typeof r.size_bytes === "number" && Number.isFinite(r.size_bytes) ? r.size_bytes : 0), 0));
}

export const maskToken = (token: string) => `${token.slice(0, 8)}${"•".repeat(12)}${token.slice(-4)}`;

export const deleteAllLabel = (n: number) => `Delete ${countText(n, "recording")}`;

export const deleteFailures = (n: number, fileManager: string) =>
  `${n} ${n === 1 ? "recording" : "recordings"} couldn't be deleted. Try again, or delete them in ${fileManager}.`;
