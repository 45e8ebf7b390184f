// Pieces of the dashboard's lists: an entry text cut at five lines with
// "See more", and the animation that takes a deleted row out of its list.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { prefersReducedMotion } from "../motion";

export function ClampedText({ text }: { text: string }) {
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || expanded) return;
    const measure = () => setOverflows(el.scrollHeight - el.clientHeight > 1);
    measure();
    if (typeof ResizeObserver !== "function") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, [text, expanded]);
  return (
    <>
      <span ref={ref} class={expanded ? "dv2-entry-text" : "dv2-entry-text clamp5"} dir="auto">
        {text}
      </span>
      {(overflows || expanded) && (
        <button type="button" class="dv2-link dv2-see-more" aria-expanded={expanded ? "true" : "false"} onClick={() => setExpanded(!expanded)}>
          {expanded ? "See less" : "See more"}
        </button>
      )}
    </>
  );
}

const EASE = "cubic-bezier(0.23, 1, 0.32, 1)";

// Fades the row, then folds its height away. Resolves when done, at once
// when there is nothing to animate; a failed animation counts as done.
export async function collapseRow(el: HTMLElement | null | undefined): Promise<void> {
  if (!el || typeof el.animate !== "function" || prefersReducedMotion()) return;
  try {
    await el.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: "scale(0.98)" }], { duration: 150, easing: EASE, fill: "forwards" }).finished;
    const s = getComputedStyle(el);
    el.style.overflow = "hidden";
    await el.animate(
      [
        { height: `${el.offsetHeight}px`, paddingTop: s.paddingTop, paddingBottom: s.paddingBottom },
        { height: "0px", paddingTop: "0px", paddingBottom: "0px" },
      ],
      { duration: 180, easing: EASE, fill: "forwards" },
    ).finished;
  } catch {
    // The row goes anyway.
  }
}
