// The call notes as the service writes them: an optional title line, an
// introduction, and sections under second-level headings, each with an id
// for the index and the number of things it lists.
export interface NotesSection {
  id: string;
  label: string;
  count: number | null;
  body: string;
}
export interface ParsedNotes {
  title: string | null;
  intro: string;
  sections: NotesSection[];
}

const FENCE = /^\s*(```|~~~)/;
const SECTION = /^\s*##\s+(.*)$/;
const TITLE = /^\s*#\s+(.*)$/;
const ITEM = /^\s?(?:[-*•]|\d+[.)])\s+(.*)$/;
const NOTHING = /^\**\s*(?:none|nothing)(?:\s+(?:recorded|noted|yet))?\s*\.?\s*\**$/i;

const plainLabel = (rest: string) => rest.replace(/\*\*/g, "").trim();

export function sectionId(label: string): string {
  const id = label
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
  return id === "" ? "section" : id;
}

export const isNothingMarker = (text: string) => NOTHING.test(text);

export function itemCount(lines: readonly string[]): number | null {
  const items = lines.map((l) => ITEM.exec(l)).filter((m): m is RegExpExecArray => m !== null);
  if (items.length === 0) return null;
  return items.filter((m) => !isNothingMarker(m[1].trim())).length;
}

export function parseNotes(text: string): ParsedNotes {
  const lines = text.replace(/\r/g, "").split("\n");
  let fenced = false;
  let title: string | null = null;
  const intro: string[] = [];
  const raw: { label: string; lines: string[] }[] = [];
  for (const line of lines) {
    if (FENCE.test(line)) fenced = !fenced;
    else if (!fenced) {
      const section = SECTION.exec(line);
      if (section) {
        raw.push({ label: plainLabel(section[1]), lines: [] });
        continue;
      }
      const heading = TITLE.exec(line);
      if (heading && title === null && raw.length === 0 && !intro.some((l) => l.trim() !== "")) {
        title = plainLabel(heading[1]);
        continue;
      }
    }
    if (raw.length > 0) raw[raw.length - 1].lines.push(line);
    else intro.push(line);
  }
  const seen = new Map<string, number>();
  const sections = raw.map(({ label, lines: body }) => {
    const base = sectionId(label);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return { id: n === 1 ? base : `${base}-${n}`, label, count: itemCount(body), body: body.join("\n").trim() };
  });
  return { title, intro: intro.join("\n").trim(), sections };
}

// The section the reading position is in: the last whose top is at or
// above the threshold, the last one at the end of the area, else the first.
export function activeSection(tops: readonly number[], threshold: number, atEnd: boolean): number {
  if (tops.length === 0) return -1;
  if (atEnd) return tops.length - 1;
  let found = 0;
  for (let i = 0; i < tops.length; i++) if (tops[i] <= threshold) found = i;
  return found;
}
