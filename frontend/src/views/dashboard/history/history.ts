// What the history page works out from the entries: the figures, the day
// groups, the search fallback and the texts that depend on settings.
import { dayHeading, dayStart, timestampMs, typingSaved, weekStart, wordCount } from "../../../calls/format";
import type { HistoryEntry } from "../../../ui/dashboard/watchers";

export const HISTORY_PAGE_SIZE = 25;
export const SEARCH_PAUSE_MS = 180;

export const entryTime = (e: HistoryEntry) => timestampMs(String(e.timestamp ?? ""));

export interface Figures {
  thisWeek: string;
  words: number;
  typingSaved: string;
}

export function historyFigures(entries: readonly HistoryEntry[], now = Date.now()): Figures {
  const from = weekStart(now);
  const week = entries.filter((e) => entryTime(e) >= from).length;
  const words = entries.reduce((n, e) => n + wordCount(e.text ?? ""), 0);
  return { thisWeek: `${week} ${week === 1 ? "dictation" : "dictations"}`, words, typingSaved: typingSaved(words) };
}

export interface DayGroup {
  heading: string;
  entries: HistoryEntry[];
}

// Runs of the same local day, in the order given; entries without a
// readable time go under "Earlier".
export function dayGroups(entries: readonly HistoryEntry[], now = Date.now()): DayGroup[] {
  const groups: (DayGroup & { day: number })[] = [];
  for (const e of entries) {
    const t = entryTime(e);
    const day = t > 0 ? dayStart(t) : 0;
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.entries.push(e);
    else groups.push({ day, heading: dayHeading(day, now), entries: [e] });
  }
  return groups.map(({ heading, entries: list }) => ({ heading, entries: list }));
}

// The search when the back-end's search fails: a lower-case substring.
export function localMatches(entries: readonly HistoryEntry[], query: string): HistoryEntry[] {
  const q = query.toLowerCase();
  return entries.filter((e) => (e.text ?? "").toLowerCase().includes(q));
}

export const newestFirst = (list: readonly HistoryEntry[]) =>
  list
    .map((e, i) => ({ e, i }))
    .sort((a, b) => entryTime(b.e) - entryTime(a.e) || a.i - b.i)
    .map((x) => x.e);

export const historySubtitle = (sync: boolean, pc: string) =>
  sync ? "Everything you've dictated, on every computer you sign in on." : `Everything you've dictated or transcribed. New dictations stay on this ${pc}.`;

export const clearWarning = (sync: boolean, pc: string) =>
  sync
    ? `Your whole history is deleted from this ${pc} and your account, so it's gone on every computer. This can't be undone.`
    : `Your whole history is deleted from this ${pc}, and from your account if it was saved there. This can't be undone.`;

// "hold Ctrl+Super" → ["Hold", "Ctrl+Super"].
export function startPhraseParts(phrase: string): [string, string] {
  const at = phrase.indexOf(" ");
  const verb = at < 0 ? phrase : phrase.slice(0, at);
  return [verb.charAt(0).toUpperCase() + verb.slice(1), at < 0 ? "" : phrase.slice(at + 1)];
}
