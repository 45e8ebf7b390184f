// The "Recent" rows of the popover: the newest dictation and the newest
// saved call.
import { familyLabel } from "../../calls/callModes";

export interface RecentRow {
  kind: "voice" | "call";
  id: string;
  text: string;
}

interface HistoryEntry {
  id: string;
  text: string;
}
interface RecordingRow {
  id: string;
  mode?: string | null;
  started_at_ms?: number | null;
  duration_secs?: number | null;
}

// "Interview · 12 min"; a call shorter than a minute still counts one.
export function callRowText(mode: string | null | undefined, durationSecs: number | null | undefined): string {
  const label = familyLabel(mode);
  if (typeof durationSecs !== "number" || !Number.isFinite(durationSecs) || durationSecs === 0) return label;
  return `${label} · ${Math.max(1, Math.round(durationSecs / 60))} min`;
}

// The history lists entries oldest first; a list that could not be read
// (null) leaves its row out.
export function recentRows(history: unknown[] | null, recordings: unknown[] | null): RecentRow[] {
  const rows: RecentRow[] = [];
  const entries = (Array.isArray(history) ? history : []).filter(
    (e): e is HistoryEntry => !!e && typeof (e as HistoryEntry).id === "string",
  );
  const newest = entries[entries.length - 1];
  if (newest) rows.push({ kind: "voice", id: newest.id, text: String(newest.text ?? "") });
  let latest: RecordingRow | null = null;
  for (const r of Array.isArray(recordings) ? recordings : []) {
    const row = r as RecordingRow;
    if (!row || typeof row.id !== "string") continue;
    if (latest === null || (row.started_at_ms ?? 0) > (latest.started_at_ms ?? 0)) latest = row;
  }
  if (latest) rows.push({ kind: "call", id: latest.id, text: callRowText(latest.mode, latest.duration_secs) });
  return rows;
}
