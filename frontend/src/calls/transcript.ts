// Helpers for a call's transcript: speaker turns, when a line began, the
// user's lines that only echo the other side, the other side's labels and
// names. Plain values in, plain values out.
export interface TranscriptLine {
  speaker: "you" | "them" | string;
  label?: string | null;
  text: string;
  t0_ms: number;
  t1_ms?: number | null;
}
export type Names = Record<string, string>;
export interface Turn {
  speaker: string;
  label: string;
  start: number;
  text: string;
}
export interface LabelGroup {
  name: string;
  labels: string[];
}

export const defaultLabel = (mode: string) => (mode === "meeting" || mode === "sales" ? "Them" : "Interviewer");

const charCount = (s: string) => Array.from(s).length;

// A line that carries only its end: 15 characters a second, between 1.5 s
// and 15 s, and half a second more.
export function lineStart(line: TranscriptLine): number {
  const t1 = line.t1_ms ?? 0;
  if (t1 > line.t0_ms) return line.t0_ms;
  const spoken = Math.min(15000, Math.max(1500, (charCount(line.text.trim()) / 15) * 1000));
  return Math.max(0, line.t0_ms - spoken - 500);
}

const lineEnd = (line: TranscriptLine) => (line.t1_ms ? line.t1_ms : line.t0_ms);
const sideLabel = (line: TranscriptLine, mode: string) =>
  line.speaker === "you" ? "You" : line.label || defaultLabel(mode);
const otherLabel = (line: TranscriptLine, mode: string) => line.label || defaultLabel(mode);

export const TURN_GAP_MS = 4000;

export function turns(lines: TranscriptLine[], mode: string, names: Names = {}): Turn[] {
  const out: Turn[] = [];
  let previousEnd: number | null = null;
  for (const line of lines) {
    const text = line.text.trim();
    if (text === "") continue;
    const label = sideLabel(line, mode);
    const speaker = names[label] || label;
    const last = out[out.length - 1];
    if (last && last.speaker === speaker && previousEnd !== null && line.t0_ms - previousEnd <= TURN_GAP_MS) {
      last.text += ` ${text}`;
    } else {
      out.push({ speaker, label, start: lineStart(line), text });
    }
    previousEnd = lineEnd(line);
  }
  return out;
}

// Words of a text: letters and digits of any script, lower case.
export function words(text: string): string[] {
  return text
    .split(/\s+/)
    .map((w) => w.replace(/[^\p{L}\p{N}]/gu, "").toLowerCase())
    .filter((w) => w !== "");
}

function lcsAndRun(a: string[], b: string[]): [number, number] {
  let prev = new Array<number>(b.length + 1).fill(0);
  let prevRun = new Array<number>(b.length + 1).fill(0);
  let longestRun = 0;
  for (let i = 1; i <= a.length; i++) {
    const cur = new Array<number>(b.length + 1).fill(0);
    const run = new Array<number>(b.length + 1).fill(0);
    for (let j = 1; j <= b.length; j++) {
      if (a[i - 1] === b[j - 1]) {
        cur[j] = prev[j - 1] + 1;
        run[j] = prevRun[j - 1] + 1;
        if (run[j] > longestRun) longestRun = run[j];
      } else {
        cur[j] = Math.max(prev[j], cur[j - 1]);
      }
    }
    prev = cur;
    prevRun = run;
  }
  return [prev[b.length], longestRun];
}

export const ECHO_WINDOW_MS = 10000;

export function isEcho(user: string[], other: string[]): boolean {
  if (user.length < 5 || other.length === 0) return false;
  const [common, run] = lcsAndRun(user, other);
  return common >= 0.6 * user.length && run >= 4;
}

// Drops the user's lines that repeat what the other side said within 10 s
// (the other side's voice picked up by the user's microphone).
export function withoutEchoes<T extends TranscriptLine>(lines: T[]): T[] {
  const them = lines.filter((l) => l.speaker !== "you");
  return lines.filter((line) => {
    if (line.speaker !== "you") return true;
    const at = lineEnd(line);
    const near = them.filter((t) => Math.abs(lineEnd(t) - at) <= ECHO_WINDOW_MS).map((t) => t.text);
    return !isEcho(words(line.text), words(near.join(" ")));
  });
}

export function longestLineStart(lines: TranscriptLine[], label: string, mode: string): number | null {
  let best: TranscriptLine | null = null;
  let bestLength = -1;
  for (const line of lines) {
    if (line.speaker === "you" || otherLabel(line, mode) !== label) continue;
    const length = charCount(line.text.trim());
    if (length > bestLength) {
      best = line;
      bestLength = length;
    }
  }
  return best ? lineStart(best) : null;
}

export function otherSideLabels(lines: TranscriptLine[], mode: string): string[] {
  const seen: string[] = [];
  for (const line of lines) {
    if (line.speaker === "you" || line.text.trim() === "") continue;
    const label = otherLabel(line, mode);
    if (!seen.includes(label)) seen.push(label);
  }
  return seen;
}

// Writes the given names in place of labels. A label is replaced only when
// no digit and no " (part" follows it, so "Speaker 1" leaves "Speaker 12"
// and "Speaker 1 (part 2)" alone; longer labels go first.
export function namesInText(text: string, names: Names): string {
  const labels = Object.keys(names)
    .filter((l) => l !== "" && (names[l] ?? "") !== "")
    .sort((a, b) => b.length - a.length);
  if (labels.length === 0) return text;
  let out = "";
  let i = 0;
  outer: while (i < text.length) {
    for (const label of labels) {
      if (text.startsWith(label, i)) {
        const after = text.slice(i + label.length);
        if (!/^\d/.test(after) && !after.startsWith(" (part")) {
          out += names[label];
          i += label.length;
          continue outer;
        }
      }
    }
    out += text[i];
    i += 1;
  }
  return out;
}

const givenName = (label: string, names: Names) => (names[label] ?? "").trim() || label;

export function labelGroups(labels: string[], names: Names): LabelGroup[] {
  const groups: LabelGroup[] = [];
  for (const label of labels) {
    const name = givenName(label, names);
    const group = groups.find((g) => g.name === name);
    if (group) group.labels.push(label);
    else groups.push({ name, labels: [label] });
  }
  return groups;
}

export const groupName = (group: LabelGroup) => group.name.trim() || group.labels[0];

export function newLabelsOfGroup(group: LabelGroup, names: Names): string[] {
  const name = groupName(group);
  return group.labels.filter((l) => l !== name && givenName(l, names) !== name);
}

export function namesFromGroups(groups: LabelGroup[], names: Names): Names {
  const out: Names = { ...names };
  for (const group of groups) {
    if (group.labels.length < 2) continue;
    const name = groupName(group);
    for (const label of group.labels) if (label !== name) out[label] = name;
  }
  return out;
}

// A stable placeholder waveform for a recording id: heights in [6, 28).
export function waveformHeights(id: string, count = 56): number[] {
  let x = 2166136261;
  for (let i = 0; i < id.length; i++) {
    x ^= id.charCodeAt(i);
    x = Math.imul(x, 16777619) >>> 0;
  }
  const heights: number[] = [];
  for (let i = 0; i < count; i++) {
    x = Math.imul((x ^ (x >>> 13)) >>> 0, 1274126177) >>> 0;
    heights.push(6 + ((x % 1000) / 1000) * 22);
  }
  return heights;
}
