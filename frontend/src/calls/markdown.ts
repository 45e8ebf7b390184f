// The small markdown subset of answers, notes and chat replies: code
// fences, headings, bullet and numbered items, paragraphs and gaps; inline
// strong and code. Parsing gives plain records; rendering builds elements.
export type Block =
  | { kind: "code"; lang: string; text: string }
  | { kind: "gap" }
  | { kind: "heading"; text: string }
  | { kind: "item"; mark: string; ordered: boolean; sub: boolean; text: string }
  | { kind: "p"; text: string };

export interface Inline {
  kind: "strong" | "code" | "text";
  text: string;
}

const FENCE = /^\s*(```|~~~)\s*([\w+#.-]*)\s*$/;
const HEADING = /^#{1,4}\s+(.*)$/;
const BULLET = /^(\s*)[-*•]\s+(.*)$/;
const NUMBERED = /^(\s*)(\d+)[.)]\s+(.*)$/;

function codeText(lines: string[]): string {
  const indents = lines.filter((l) => l.trim() !== "").map((l) => /^\s*/.exec(l)![0].length);
  const cut = indents.length ? Math.min(...indents) : 0;
  return lines
    .map((l) => l.slice(Math.min(cut, /^\s*/.exec(l)![0].length)).trimEnd())
    .join("\n")
    .replace(/\n+$/, "");
}

export function markdownBlocks(text: string): Block[] {
  const lines = text.replace(/\r/g, "").split("\n");
  const blocks: Block[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trimEnd();
    const fence = FENCE.exec(line);
    if (fence) {
      const body: string[] = [];
      let j = i + 1;
      while (j < lines.length && lines[j].trim() !== fence[1]) body.push(lines[j++]);
      blocks.push({ kind: "code", lang: fence[2], text: codeText(body) });
      i = j;
      continue;
    }
    if (line.trim() === "") {
      blocks.push({ kind: "gap" });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", text: heading[1] });
      continue;
    }
    const bullet = BULLET.exec(line);
    if (bullet) {
      blocks.push({ kind: "item", mark: "•", ordered: false, sub: bullet[1].length > 1, text: bullet[2] });
      continue;
    }
    const numbered = NUMBERED.exec(line);
    if (numbered) {
      blocks.push({ kind: "item", mark: `${numbered[2]}.`, ordered: true, sub: numbered[1].length > 1, text: numbered[3] });
      continue;
    }
    blocks.push({ kind: "p", text: line.trim() });
  }
  return blocks;
}

export function inlinePieces(text: string): Inline[] {
  return text
    .split(/(\*\*[^*]+\*\*|`[^`]+`)/)
    .filter((p) => p !== "")
    .map((p): Inline => {
      if (p.length > 4 && p.startsWith("**") && p.endsWith("**")) return { kind: "strong", text: p.slice(2, -2) };
      if (p.length > 2 && p.startsWith("`") && p.endsWith("`")) return { kind: "code", text: p.slice(1, -1) };
      return { kind: "text", text: p };
    });
}
