// What every view of the island bar is built from: buttons, panels,
// text elements, status with a dot, chat bubbles, the answer markdown, and
// three animated components (logo badge, ghost outline, level meter).
import type { ButtonHTMLAttributes, ComponentChildren, TextareaHTMLAttributes } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { subscribe } from "../../bridge/events";
import { inlinePieces, markdownBlocks, type Block } from "../../calls/markdown";
import { prefersReducedMotion, useReducedMotion } from "../motion";
import "./bar.css";

type ButtonAttrs = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "size" | "type" | "class">;
const cls = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

export interface BarButtonProps extends ButtonAttrs {
  tone?: "neutral" | "primary" | "accent" | "quiet" | "light";
  size?: "sm" | "lg";
  pill?: boolean;
  on?: boolean;
  grow?: 1 | 2;
  class?: string;
}
export function BarButton({ tone = "neutral", size, pill, on, grow, class: extra, ...rest }: BarButtonProps) {
  const c = cls("bar-btn", tone !== "neutral" && tone, size, pill && "pill", on && "on", grow === 1 && "grow", grow === 2 && "grow2", extra);
  return <button type="button" class={c} {...rest} />;
}

export interface BarIconButtonProps extends ButtonAttrs {
  on?: boolean;
  round?: boolean;
  lg?: boolean;
  alert?: boolean;
  class?: string;
}
export function BarIconButton({ on, round, lg, alert, class: extra, ...rest }: BarIconButtonProps) {
  return <button type="button" class={cls("bar-icon", on && "on", round && "round", lg && "lg", alert && "alert", extra)} {...rest} />;
}

export function BarPanel({ variant, children, class: extra }: { variant?: "tight" | "list" | "scroll"; children?: ComponentChildren; class?: string }) {
  return (
    <div class={cls("bar-panel", variant, extra)} data-no-drag="">
      {children}
    </div>
  );
}
export const BarTitle = ({ children }: { children?: ComponentChildren }) => <div class="bar-title">{children}</div>;
export const BarHint = ({ children }: { children?: ComponentChildren }) => <div class="bar-hint">{children}</div>;
export const BarError = ({ children }: { children?: ComponentChildren }) => (
  <div class="bar-error" role="alert">
    {children}
  </div>
);
export const BarKey = ({ children }: { children?: ComponentChildren }) => <span class="bar-key">{children}</span>;

export function BarTextarea({ grow, class: extra, ...rest }: Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "class"> & { grow?: boolean; class?: string }) {
  return <textarea class={cls("bar-textarea", grow && "grow", extra)} {...rest} />;
}

export function BarStatus({ waiting, ring, box, solo, children }: { waiting?: boolean; ring?: boolean; box?: boolean; solo?: boolean; children?: ComponentChildren }) {
  return (
    <span class={cls("bar-status", box && "box", solo && "solo")}>
      <span class={cls("bar-dot", waiting && "wait", ring && "ring")} />
      {children}
    </span>
  );
}
export const BarBubble = ({ children }: { children?: ComponentChildren }) => <div class="bar-bubble">{children}</div>;
export const ThinkingDots = () => (
  <div class="bar-dots" aria-label="Thinking" role="img">
    <span />
    <span />
    <span />
  </div>
);

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlinePieces(text).map((p, i) =>
        p.kind === "strong" ? (
          <strong key={i} class="bar-md-strong">
            {p.text}
          </strong>
        ) : p.kind === "code" ? (
          <code key={i} class="bar-md-code">
            {p.text}
          </code>
        ) : (
          p.text
        ),
      )}
    </>
  );
}
function MdBlock({ block }: { block: Block }) {
  switch (block.kind) {
    case "gap":
      return <div class="bar-md-gap" />;
    case "heading":
      return (
        <p class="bar-md-h" dir="auto">
          <Inline text={block.text} />
        </p>
      );
    case "code":
      return (
        <pre class="bar-md-pre" dir="ltr">
          {block.text}
        </pre>
      );
    case "item":
      return (
        <div class={cls("bar-md-li", block.sub && "sub")} dir="auto">
          <span class={cls("bar-md-mark", block.ordered && "num")}>{block.mark}</span>
          <span>
            <Inline text={block.text} />
          </span>
        </div>
      );
    case "p":
      return (
        <p dir="auto">
          <Inline text={block.text} />
        </p>
      );
  }
}
export const BarMarkdown = ({ text }: { text: string }) => (
  <>
    {markdownBlocks(text).map((b, i) => (
      <MdBlock key={i} block={b} />
    ))}
  </>
);
export const BarAnswer = ({ text, class: extra }: { text: string; class?: string }) => (
  <div class={cls("bar-answer", extra)}>
    <BarMarkdown text={text} />
  </div>
);

export function Chevron({ up, size = 11 }: { up?: boolean; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2.5} stroke-linecap="round" stroke-linejoin="round" aria-hidden>
      <path d={up ? "M6 15l6-6 6 6" : "M6 9l6 6 6-6"} />
    </svg>
  );
}

// The six bars' vertical scales at frame time t (seconds) for a level.
export function levelScales(level: number, t: number, reduce: boolean): number[] {
  const a = Math.min(Math.max(2.5 * level, 0.15), 1);
  return Array.from({ length: 6 }, (_, i) => {
    const p = 9 + i;
    const w = 1 - (Math.abs(p - 12) / 12) * 0.6;
    const wave = reduce ? 1 : (Math.sin(4 * t + 0.4 * p) * 0.5 + 0.5 + (Math.sin(3 * t - 0.3 * p + 1.5) * 0.5 + 0.5)) / 2;
    const height = 4 + 30 * wave * w * a;
    return Math.min(Math.max(0.3 * height, 2), 10) / 10;
  });
}

// Follows `audio-level` without re-rendering: the handler keeps the latest
// level, and each display frame writes the bars' transforms directly.
export function LevelMeter() {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    let level = 0;
    const off = subscribe("audio-level", (p) => {
      level = Number(p) || 0;
    });
    let frame = 0;
    const draw = (now: number) => {
      const scales = levelScales(level, now / 1000, prefersReducedMotion());
      scales.forEach((s, i) => {
        const el = bars.current[i];
        if (el) el.style.transform = `scaleY(${s})`;
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      off();
      cancelAnimationFrame(frame);
    };
  }, []);
  return (
    <span class="bar-level" aria-hidden>
      {[0, 1, 2, 3, 4, 5].map((i) => (
        <span key={i} ref={(el) => {
            bars.current[i] = el;
          }} />
      ))}
    </span>
  );
}

const PERIOD_S: Record<string, number> = { ready: 6, listening: 12 };
export function LogoBadge({ state, blink, size }: { state: "ready" | "listening" | "still"; blink?: boolean; size: number }) {
  const gear = useRef<SVGGElement>(null);
  const spin = useRef<Animation | null>(null);
  const reduce = useReducedMotion();
  useEffect(() => {
    const el = gear.current;
    if (!el || typeof el.animate !== "function") return;
    spin.current = el.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }], { duration: 12000, iterations: Infinity });
    // Cancelling on unmount rejects `finished`; nothing waits on it.
    spin.current.finished?.catch(() => {});
    return () => spin.current?.cancel();
  }, []);
  useEffect(() => {
    const a = spin.current;
    if (!a) return;
    if (state === "still" || reduce) a.pause();
    else {
      a.playbackRate = 12 / PERIOD_S[state];
      a.play();
    }
  }, [state, reduce]);
  return (
    <svg class={cls("bar-logo", blink && !reduce && "blink")} width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="white" stroke-width={2} stroke-linecap="round" aria-hidden data-state={state}>
      <g class="bar-logo-mic">
        <rect x="8" y="3" width="7" height="11" rx="3.5" />
        <path d="M5 11a6.5 6.5 0 0 0 11 4.7M11.5 18v3" />
      </g>
      <g ref={gear} style={{ transformOrigin: "18px 18px", transformBox: "view-box" }}>
        <circle cx="18" cy="18" r="2.2" />
        <path d="M18 14.5v1.3M18 20.2v1.3M14.5 18h1.3M20.2 18h1.3" />
      </g>
    </svg>
  );
}

// The corner radius of the dashed trace around an element of this height.
export const ghostRadius = (height: number) => Math.max(0, Math.min(26, height / 2) - 3);

export function GhostOutline({ replay }: { replay: number }) {
  const holder = useRef<SVGSVGElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const reduce = useReducedMotion();
  useLayoutEffect(() => {
    const el = holder.current?.parentElement;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const { w, h } = size;
  const r = ghostRadius(h);
  const x0 = 3;
  const y0 = 3;
  const x1 = Math.max(x0, w - 3);
  const y1 = Math.max(y0, h - 3);
  const d = `M ${w / 2} ${y0} H ${x1 - r} A ${r} ${r} 0 0 1 ${x1} ${y0 + r} V ${y1 - r} A ${r} ${r} 0 0 1 ${x1 - r} ${y1} H ${x0 + r} A ${r} ${r} 0 0 1 ${x0} ${y1 - r} V ${y0 + r} A ${r} ${r} 0 0 1 ${x0 + r} ${y0} Z`;
  const id = `ghost-mask-${replay}`;
  return (
    <svg ref={holder} class="bar-ghost" width={w} height={h} aria-hidden data-radius={r}>
      <defs>
        <mask id={id}>
          <path key={replay} d={d} fill="none" stroke="white" stroke-width={6} pathLength={1} class={reduce ? "" : "bar-ghost-reveal"} />
        </mask>
      </defs>
      <path d={d} fill="none" stroke="var(--bar-orange)" stroke-width={2} stroke-dasharray="6 5" mask={`url(#${id})`} />
    </svg>
  );
}
