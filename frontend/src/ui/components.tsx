// The shared components that the onboarding window, the tour, the dashboard
// and the popover build on.
import type { ButtonHTMLAttributes, ComponentChildren, CSSProperties, MouseEventHandler } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

type Style = CSSProperties | string;
const join = (...classes: (string | false | null | undefined)[]) => classes.filter(Boolean).join(" ");

export function WallpaperRoot({ children, style, class: extra }: { children?: ComponentChildren; style?: Style; class?: string }) {
  return (
    <div class={join("tvr-root tvr-wallpaper", extra)} style={style}>
      <div class="tvr-blob" aria-hidden="true" />
      {children}
    </div>
  );
}

export function GlassPanel({ children, style, class: extra }: { children?: ComponentChildren; style?: Style; class?: string }) {
  return (
    <div class={join("tvr-glass", extra)} style={style}>
      {children}
    </div>
  );
}

export type ButtonVariant = "default" | "primary" | "dark" | "danger" | "dashed" | "link";
export type ButtonSize = "sm" | "md" | "lg";

export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "md", pill = false, raised = false, extra?: string) {
  return join(
    "btn",
    variant !== "default" && `btn-${variant}`,
    size !== "md" && `btn-${size}`,
    pill && "btn-pill",
    raised && "btn-raised",
    extra,
  );
}

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "size" | "type" | "class"> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  pill?: boolean;
  raised?: boolean;
  class?: string;
  type?: "button" | "submit" | "reset";
  disabled?: boolean;
};

export function Button({ variant, size, pill, raised, class: extra, type = "button", ...rest }: ButtonProps) {
  return <button {...rest} type={type} class={buttonClass(variant, size, pill, raised, extra)} />;
}

export function BigButton({
  children,
  onClick,
  variant = "primary",
  disabled,
  style,
  class: extra,
  label,
}: {
  children?: ComponentChildren;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  variant?: ButtonVariant | "quiet";
  disabled?: boolean;
  style?: Style;
  class?: string;
  label?: string;
}) {
  return (
    <Button
      size="lg"
      variant={variant === "quiet" ? "default" : variant}
      onClick={onClick}
      disabled={disabled}
      style={style}
      class={extra}
      aria-label={label}
    >
      {children}
    </Button>
  );
}

export function TextLink({ children, onClick }: { children?: ComponentChildren; onClick?: MouseEventHandler<HTMLButtonElement> }) {
  return (
    <button type="button" class="tvr-link" onClick={onClick}>
      {children}
    </button>
  );
}

export function Keycap({ children, size = 14 }: { children?: ComponentChildren; size?: number }) {
  return (
    <span class="tvr-keycap" style={{ fontSize: `${size}px` }}>
      {children}
    </span>
  );
}

export function StepDots({ current, total }: { current: number; total: number }) {
  const label = `Step ${current + 1} of ${total}`;
  return (
    <div class="tvr-step-dots" role="img" aria-label={label}>
      {Array.from({ length: Math.max(0, total) }, (_, i) => (
        <span key={i} class={join("tvr-step-dot", i <= current && "done", i === current && "current")} />
      ))}
    </div>
  );
}

const ARROW = { up: "M12 19V5M5 12l7-7 7 7", down: "M12 5v14M5 12l7 7 7-7" };
export function Callout({ children, direction = "up", style }: { children?: ComponentChildren; direction?: "up" | "down"; style?: Style }) {
  return (
    <span class="tvr-callout" style={style}>
      <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
        <path d={ARROW[direction]} />
      </svg>
      {children}
    </span>
  );
}

export function FeatureRow({ icon, title, children }: { icon?: ComponentChildren; title: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div style={{ display: "flex", gap: "12px", alignItems: "flex-start" }}>
      <div
        style={{
          width: "30px",
          height: "30px",
          flex: "0 0 30px",
          borderRadius: "9px",
          background: "rgba(255,255,255,0.8)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
        }}
      >
        {icon}
      </div>
      <div style={{ fontSize: "15px", lineHeight: 1.5 }}>
        <span style={{ fontWeight: 600 }}>{title}</span> {children}
      </div>
    </div>
  );
}

// The desktop host's media pipeline reads only web, file and blob addresses,
// not the page scheme the pages come from; so a video plays from a blob of
// its bytes, fetched once per page. A video that cannot be fetched never
// gets a source, and its poster stays.
const videoSources = new Map<string, Promise<string>>();
function playableSource(src: string): Promise<string> {
  let source = videoSources.get(src);
  if (!source) {
    source = fetch(src)
      .then((r) => {
        if (!r.ok) throw new Error(`${src}: ${r.status}`);
        return r.blob();
      })
      .then((b) => URL.createObjectURL(b));
    // A failed fetch is tried again by the next video of that address.
    source.catch(() => videoSources.delete(src));
    videoSources.set(src, source);
  }
  return source;
}

// A silent looping video that shows its poster until it plays. Pages may
// refuse to start media before the user has interacted, so the first
// pointer press and the first key press ask again.
export function LoopingVideo({
  src,
  poster,
  label,
  position = "center top",
  style,
}: {
  src: string;
  poster: string;
  label?: string;
  position?: string;
  style?: CSSProperties;
}) {
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSource(null);
    playableSource(src).then(
      (s) => live && setSource(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [src]);
  useEffect(() => {
    const v = video.current;
    setPlaying(false);
    if (!v || source === null) return;
    const tryPlay = () => {
      v.muted = true;
      v.defaultMuted = true;
      v.setAttribute("muted", "");
      const p = v.play();
      if (p && typeof p.then === "function") p.then(() => setPlaying(true), () => setPlaying(false));
    };
    tryPlay();
    const once = { once: true } as const;
    window.addEventListener("pointerdown", tryPlay, once);
    window.addEventListener("keydown", tryPlay, once);
    return () => {
      window.removeEventListener("pointerdown", tryPlay);
      window.removeEventListener("keydown", tryPlay);
    };
  }, [source]);
  const fill: CSSProperties = {
    position: "absolute",
    inset: 0,
    width: "100%",
    height: "100%",
    objectFit: "cover",
    objectPosition: position,
  };
  return (
    <>
      {!playing && <img src={poster} alt={label ?? ""} aria-hidden={label ? undefined : "true"} style={{ ...fill, ...style }} />}
      <video
        ref={video}
        src={source ?? undefined}
        muted
        loop
        playsInline
        aria-label={label}
        onPlaying={() => setPlaying(true)}
        style={{ ...fill, ...style, opacity: playing ? 1 : 0 }}
      />
    </>
  );
}
