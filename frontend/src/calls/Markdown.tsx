// Renders the markdown subset as elements: every piece of text is a text
// node, so service and model text can never become markup or script.
import type { JSX } from "preact";
import { inlinePieces, markdownBlocks, type Block } from "./markdown";

function InlineText({ text }: { text: string }) {
  return (
    <>
      {inlinePieces(text).map((p, i) =>
        p.kind === "strong" ? <strong key={i}>{p.text}</strong> : p.kind === "code" ? <code key={i}>{p.text}</code> : p.text,
      )}
    </>
  );
}

function BlockView({ block }: { block: Block }): JSX.Element {
  switch (block.kind) {
    case "code":
      return (
        <pre class="md-code" data-lang={block.lang || undefined}>
          <code>{block.text}</code>
        </pre>
      );
    case "gap":
      return <div class="md-gap" aria-hidden="true" />;
    case "heading":
      return (
        <div class="md-heading" role="heading" aria-level={3}>
          <InlineText text={block.text} />
        </div>
      );
    case "item":
      return (
        <div class={block.sub ? "md-item md-sub" : "md-item"}>
          <span class="md-mark" aria-hidden="true">
            {block.mark}
          </span>
          <span class="md-text">
            <InlineText text={block.text} />
          </span>
        </div>
      );
    case "p":
      return (
        <p class="md-p">
          <InlineText text={block.text} />
        </p>
      );
  }
}

export function Markdown({ text, class: extra }: { text: string; class?: string }) {
  return (
    <div class={extra ? `md ${extra}` : "md"}>
      {markdownBlocks(text).map((b, i) => (
        <BlockView key={i} block={b} />
      ))}
    </div>
  );
}
