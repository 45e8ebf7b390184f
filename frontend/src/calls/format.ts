// How the pages write times, durations, sizes, counts and names. Pure
// functions; dates use the page's locale and local time.
const DAY_MS = 86_400_000;

// The page's default locale; tests fix one.
export const formatLocale: { value: string | undefined } = { value: undefined };

export function wordCount(text: string): number {
  const t = text.trim();
  return t === "" ? 0 : t.split(/\s+/).length;
}

// Whole seconds in decimal text (history entries), else a date-time text. A
// date-time text that starts with its year is read as the date it is.
export function timestampMs(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  if (m && !/^\s*\d{4}-\d{2}-\d{2}/.test(text)) return Number(m[1]) * 1000;
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? 0 : parsed;
}

export function dayStart(time: number): number {
  const d = new Date(time);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function weekStart(time: number = Date.now()): number {
  const d = new Date(dayStart(time));
  const sinceMonday = (d.getDay() + 6) % 7;
  d.setDate(d.getDate() - sinceMonday);
  return d.getTime();
}

export function monthStart(time: number = Date.now()): number {
  const d = new Date(dayStart(time));
  d.setDate(1);
  return d.getTime();
}

// Whole local days from the day of `time` to the day of `now` (DST-safe).
function daysBefore(time: number, now: number): number {
  const a = new Date(time);
  const b = new Date(now);
  const ua = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const ub = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((ub - ua) / DAY_MS);
}

const longDate = (time: number) =>
  new Date(time).toLocaleDateString(formatLocale.value, { weekday: "long", month: "long", day: "numeric" });

export function dayHeading(time: number, now: number = Date.now()): string {
  if (time <= 0) return "Earlier";
  const days = daysBefore(time, now);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  return longDate(time);
}

export const longDateUpper = (time: number) => longDate(time).toUpperCase();

export const clockTime = (time: number) =>
  new Date(time).toLocaleTimeString(formatLocale.value, { hour: "numeric", minute: "2-digit" });

export function shortRelativeDate(time: number, now: number = Date.now()): string {
  const days = daysBefore(time, now);
  if (days === 0) return clockTime(time);
  if (days === 1) return "Yesterday";
  // Within the last week by calendar days, so a change to or from summer
  // time never turns last week's same weekday into "this" weekday.
  if (days > 0 && days < 7) return new Date(time).toLocaleDateString(formatLocale.value, { weekday: "short" });
  return new Date(time).toLocaleDateString(formatLocale.value, { month: "short", day: "numeric" });
}

export function durationWords(seconds: number): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.round((s - h * 3600) / 60);
  if (h > 0 && m > 0) return `${h} h ${m} min`;
  if (h > 0) return `${h} h`;
  if (m > 0) return `${m} min`;
  return `${s} s`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");
export function playClock(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

export function sizeText(bytes: number): string {
  if (bytes > 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes > 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.max(0, Math.round(bytes / 1000))} KB`;
}

export function countText(n: number, noun: string, plural?: string): string {
  return `${n.toLocaleString(formatLocale.value)} ${n === 1 ? noun : (plural ?? `${noun}s`)}`;
}

export function typingSaved(words: number): string {
  if (words <= 0) return "—";
  if (words < 40) return "< 1 min";
  return `≈ ${durationWords((words / 40) * 60)}`;
}

const localPart = (text: string) => {
  const at = text.indexOf("@");
  return at < 0 ? text : text.slice(0, at);
};
const firstLetter = (word: string) => /\p{L}/u.exec(word)?.[0] ?? "";

export function initialsFromAccount(nameOrEmail: string): string {
  const words = localPart(nameOrEmail).replace(/[._-]+/g, " ").trim().split(/\s+/);
  const letters = words.map(firstLetter).filter((l) => l !== "");
  if (letters.length === 0) return "?";
  return (letters[0] + (letters.length > 1 ? letters[letters.length - 1] : "")).toUpperCase();
}

export function nameFromEmail(email: string): string {
  const name = localPart(email)
    .replace(/[._-]+/g, " ")
    .replace(/\d/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/(^|\s)(\p{L})/gu, (_, pre: string, letter: string) => pre + letter.toUpperCase());
  return name === "" ? email : name;
}

export function displayName(user: { display_name?: string | null; email?: string | null } | null | undefined): string {
  const shown = user?.display_name?.trim();
  if (shown) return shown;
  if (user?.email) return nameFromEmail(user.email);
  return "";
}

// Cuts by code points, so a character outside the basic plane stays whole.
export function middleEllipsis(text: string, limit = 28): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  const keep = Math.min(14, Math.floor((limit - 1) / 2));
  return chars.slice(0, limit - 1 - keep).join("") + "…" + chars.slice(chars.length - keep).join("");
}

// A local calendar date as its text of four, two and two digits, year first.
export const dayText = (time: number) => {
  const d = new Date(time);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
};

// The local midnight of such a date text; 0 when it does not read as one.
export function dayMs(day: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return 0;
  const t = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  return Number.isNaN(t) ? 0 : t;
}
