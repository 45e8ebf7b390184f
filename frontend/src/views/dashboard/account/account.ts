// What the account page works out: this month's counts and the profile's
// name, initials and e-mail line.
import type { User } from "../../../bridge/api";
import { countText, displayName, durationWords, initialsFromAccount, monthStart, timestampMs } from "../../../calls/format";

export interface MonthCounts {
  dictations: number;
  calls: number;
  callSeconds: number;
}

export function monthCounts(
  history: readonly { timestamp: string }[],
  recordings: readonly { started_at_ms: number; duration_secs: number }[],
  now: number = Date.now(),
): MonthCounts {
  const start = monthStart(now);
  const dictations = history.filter((h) => timestampMs(h.timestamp) >= start).length;
  const thisMonth = recordings.filter((r) => r.started_at_ms >= start);
  const callSeconds = thisMonth.reduce((sum, r) => sum + (Number.isFinite(r.duration_secs) ? r.duration_secs : 0), 0);
  return { dictations, calls: thisMonth.length, callSeconds };
}

export const dictationTile = (c: MonthCounts) => countText(c.dictations, "dictation");
export const callTile = (c: MonthCounts) =>
  countText(c.calls, "call") + (c.calls !== 0 ? ` · ${durationWords(c.callSeconds)}` : "");

export const shownName = (user: User | null) => displayName(user) || "Your account";

export function profileInitials(user: User | null): string {
  const name = user?.display_name?.trim();
  return initialsFromAccount(name || user?.email || shownName(user));
}

export const siteDomain = (siteBase: string) => {
  try {
    return new URL(siteBase).host;
  } catch {
    return siteBase;
  }
};
