// @vitest-environment happy-dom
import { render } from "preact";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";
import { inlinePieces, markdownBlocks } from "./markdown";

describe("markdown blocks", () => {
  it("a heading inside a code fence stays code; the fence's indentation is removed", () => {
    const text = "Intro\r\n```ts\n    # not a heading\n      - nor an item\n```\n# Real heading";
    expect(markdownBlocks(text)).toEqual([
      { kind: "p", text: "Intro" },
      { kind: "code", lang: "ts", text: "# not a heading\n  - nor an item" },
      { kind: "heading", text: "Real heading" },
    ]);
  });

  it("an unterminated fence takes the rest of the text, without trailing line breaks", () => {
    expect(markdownBlocks("~~~\nline one\n\n# still code\n\n")).toEqual([{ kind: "code", lang: "", text: "line one\n\n# still code" }]);
  });

  it("a fence closes only on the same fence", () => {
    expect(markdownBlocks("```\na\n~~~\nb\n```\nafter")).toEqual([
      { kind: "code", lang: "", text: "a\n~~~\nb" },
      { kind: "p", text: "after" },
    ]);
  });

  it.each([
    ["##### five", { kind: "p", text: "##### five" }],
    ["#### four", { kind: "heading", text: "four" }],
    ["#nospace", { kind: "p", text: "#nospace" }],
    ["- item", { kind: "item", mark: "•", ordered: false, sub: false, text: "item" }],
    [" * one blank in", { kind: "item", mark: "•", ordered: false, sub: false, text: "one blank in" }],
    ["  • two blanks in", { kind: "item", mark: "•", ordered: false, sub: true, text: "two blanks in" }],
    ["12) twelfth", { kind: "item", mark: "12.", ordered: true, sub: false, text: "twelfth" }],
    ["   3. sub", { kind: "item", mark: "3.", ordered: true, sub: true, text: "sub" }],
    ["-", { kind: "p", text: "-" }],
    ["1. ", { kind: "p", text: "1." }],
    ["   ", { kind: "gap" }],
    ["  plain  ", { kind: "p", text: "plain" }],
  ])("%j", (line, block) => expect(markdownBlocks(line)).toEqual([block]));

  it("consecutive text lines stay separate paragraphs", () => {
    expect(markdownBlocks("a\nb")).toEqual([
      { kind: "p", text: "a" },
      { kind: "p", text: "b" },
    ]);
  });
});

describe("inline pieces", () => {
  it.each([
    ["**a**", [{ kind: "strong", text: "a" }]],
    ["****", [{ kind: "text", text: "****" }]],
    ["`a`", [{ kind: "code", text: "a" }]],
    ["``", [{ kind: "text", text: "``" }]],
    [
      "use `npm ci` then **build** it",
      [
        { kind: "text", text: "use " },
        { kind: "code", text: "npm ci" },
        { kind: "text", text: " then " },
        { kind: "strong", text: "build" },
        { kind: "text", text: " it" },
      ],
    ],
    ["**unclosed", [{ kind: "text", text: "**unclosed" }]],
    ["", []],
  ])("%j", (text, pieces) => expect(inlinePieces(text)).toEqual(pieces));
});

describe("rendering", () => {
  it("builds elements and keeps every service text as text", () => {
    const root = document.createElement("div");
    const hostile = '# <img src=x onerror="alert(1)">\n- **<script>x()</script>**\n```html\n<b>bold?</b>\n```\nplain `<i>`';
    render(<Markdown text={hostile} />, root);
    expect(root.querySelectorAll("img, script, b, i")).toHaveLength(0);
    expect(root.querySelector('[role="heading"]')?.textContent).toBe('<img src=x onerror="alert(1)">');
    expect(root.querySelector(".md-item strong")?.textContent).toBe("<script>x()</script>");
    expect(root.querySelector("pre code")?.textContent).toBe("<b>bold?</b>");
    expect(root.querySelector("pre")?.getAttribute("data-lang")).toBe("html");
    expect(root.querySelector("p code")?.textContent).toBe("<i>");
    expect(root.querySelector(".md-mark")?.getAttribute("aria-hidden")).toBe("true");
  });
});
