// The notes of a saved call as a document with an index that counts each
// section's items and follows the reading position; and the markdown view
// the notes, the replies and the chat's answers are drawn with. Every piece
// of text is a text node, so the service's text never becomes markup.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { inlinePieces, markdownBlocks, type Block } from "../../../calls/markdown";
import { prefersReducedMotion } from "../../../ui/motion";
import { activeSection, parseNotes } from "./notes";

export const FOLLOW_PAUSE_MS = 700;
export const NARROW_NOTES_PX = 640;

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlinePieces(text).map((p, i) =>
        p.kind === "strong" ? <strong key={i}>{p.text}</strong> : p.kind === "code" ? <code key={i}>{p.text}</code> : p.text,
      )}
    </>
  );
}

function MdBlock({ block }: { block: Block }): JSX.Element | null {
  switch (block.kind) {
    case "gap":
      return null;
    case "code":
      return (
        <pre class="dv2-md-code" dir="ltr">
          <code>{block.text}</code>
        </pre>
      );
    case "heading":
      return (
        <h4 class="dv2-md-h" dir="auto">
          <Inline text={block.text} />
        </h4>
      );
    case "item":
      return (
        <div class={block.sub ? "dv2-md-item sub" : "dv2-md-item"} dir="auto">
          {block.ordered ? (
            <span class="dv2-md-num">{block.mark}</span>
          ) : (
            <span class="dv2-md-dot" aria-hidden="true">
              ●
            </span>
          )}
          <span>
            <Inline text={block.text} />
          </span>
        </div>
      );
    case "p":
      return (
        <p class="dv2-md-p" dir="auto">
          <Inline text={block.text} />
        </p>
      );
  }
}

export function MarkdownView({ text }: { text: string }) {
  return (
    <div class="dv2-md dv2-selectable">
      {markdownBlocks(text).map((b, i) => (
        <MdBlock key={i} block={b} />
      ))}
    </div>
  );
}

function CountBadge({ count }: { count: number }) {
  return <span class={count === 0 ? "dv2-count zero" : "dv2-count"}>{count}</span>;
}

// The nearest ancestor that scrolls, else the window.
function scrollArea(el: HTMLElement | null): HTMLElement | null {
  for (let e = el?.parentElement ?? null; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflowY;
    if (o === "auto" || o === "scroll") return e;
  }
  return null;
}

export function NotesView({ text }: { text: string }) {
  const notes = useMemo(() => parseNotes(text), [text]);
  const [active, setActive] = useState(notes.sections[0]?.id ?? "");
  const [narrow, setNarrow] = useState(false);
  const pausedUntil = useRef(0);
  const box = useRef<HTMLDivElement>(null);
  const index = useRef<HTMLElement>(null);
  const sections = useRef(new Map<string, HTMLElement>());
  const many = notes.sections.length >= 2;

  useEffect(() => setActive(notes.sections[0]?.id ?? ""), [notes]);

  useEffect(() => {
    const el = box.current;
    if (!many || !el || typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(() => setNarrow(el.getBoundingClientRect().width <= NARROW_NOTES_PX));
    watch.observe(el);
    setNarrow(el.getBoundingClientRect().width <= NARROW_NOTES_PX);
    return () => watch.disconnect();
  }, [many]);

  const indexOffset = () => (narrow && index.current ? index.current.getBoundingClientRect().height : 0);

  useEffect(() => {
    if (!many) return;
    const area = scrollArea(box.current);
    const target: HTMLElement | Window = area ?? window;
    const follow = () => {
      if (Date.now() < pausedUntil.current) return;
      const top = area ? area.getBoundingClientRect().top : 0;
      const threshold = top + indexOffset() + 40;
      const atEnd = area
        ? area.scrollTop + area.clientHeight >= area.scrollHeight - 4
        : window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 4;
      const tops = notes.sections.map((s) => sections.current.get(s.id)?.getBoundingClientRect().top ?? Infinity);
      const i = activeSection(tops, threshold, atEnd);
      if (i >= 0) setActive(notes.sections[i].id);
    };
    target.addEventListener("scroll", follow, { passive: true });
    return () => target.removeEventListener("scroll", follow);
  }, [notes, many, narrow]);

  if (!many) return <MarkdownView text={text} />;

  const jump = (id: string) => {
    setActive(id);
    pausedUntil.current = Date.now() + FOLLOW_PAUSE_MS;
    const el = sections.current.get(id);
    if (!el) return;
    const area = scrollArea(box.current);
    const areaTop = area ? area.getBoundingClientRect().top : 0;
    const delta = el.getBoundingClientRect().top - areaTop - (indexOffset() + 14);
    const behavior: ScrollBehavior = prefersReducedMotion() ? "auto" : "smooth";
    if (area) area.scrollBy({ top: delta, behavior });
    else window.scrollBy({ top: delta, behavior });
  };

  return (
    <div ref={box} class={narrow ? "dv2-notes narrow" : "dv2-notes"}>
      <nav ref={index} class="dv2-notes-index" aria-label="In these notes">
        {!narrow && <div class="dv2-notes-index-title">In these notes</div>}
        {notes.sections.map((s) => (
          <button
            key={s.id}
            type="button"
            class={s.id === active ? "dv2-notes-entry on" : "dv2-notes-entry"}
            aria-current={s.id === active ? "true" : undefined}
            onClick={() => jump(s.id)}
          >
            <span class="dv2-ellipsis">{s.label}</span>
            {s.count !== null && <CountBadge count={s.count} />}
          </button>
        ))}
      </nav>
      <div class="dv2-notes-doc">
        {(notes.title !== null || notes.intro !== "") && (
          <div class="dv2-notes-intro">
            {notes.title !== null && <h3 class="dv2-notes-title">{notes.title}</h3>}
            {notes.intro !== "" && <MarkdownView text={notes.intro} />}
          </div>
        )}
        {notes.sections.map((s) => (
          <section
            key={s.id}
            id={`notes-${s.id}`}
            aria-label={s.label}
            class="dv2-notes-section"
            ref={(el) => {
              if (el) sections.current.set(s.id, el);
              else sections.current.delete(s.id);
            }}
          >
            <h3 class="dv2-notes-h">
              {s.label}
              {s.count !== null && s.count > 0 && <CountBadge count={s.count} />}
            </h3>
            {s.body !== "" ? <MarkdownView text={s.body} /> : <p class="dv2-muted">Nothing here.</p>}
          </section>
        ))}
      </div>
    </div>
  );
}
