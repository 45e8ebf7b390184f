// The live dictation strip: the words recognised so far, the words that may
// still change (greyed), and a status dot. It is passive: everything comes
// from `dictation-preview`, which replaces the whole state each time.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEvent } from "../../bridge/events";
import "./preview.css";

interface PreviewUpdate {
  final?: string;
  partial?: string;
  state?: string;
  message?: string | null;
}

const DOT: Record<string, string> = { done: "#22c55e", error: "#f59e0b" };

export function DictationPreview() {
  const [s, setS] = useState<PreviewUpdate>({ final: "", partial: "", state: "listening" });
  const end = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);
  useEvent("dictation-preview", (p) => setS(p && typeof p === "object" ? p : {}));
  const final = s.final ?? "";
  const partial = s.partial ?? "";
  const state = s.state ?? "";
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [final, partial]);

  let body;
  if (state === "error") body = <span class="pv-error">{s.message || "Couldn't finish — using the backup transcriber"}</span>;
  else if (final === "" && partial === "") body = <span class="pv-partial">Listening…</span>;
  else
    body = (
      <>
        <span class="pv-final">{final}</span>
        <span class="pv-partial">{partial}</span>
        <span ref={end} class="pv-end" />
      </>
    );
  return (
    <div class="pv-outer">
      <div class="pv-card">
        <span
          class={`pv-dot${state === "listening" ? " pv-blink" : ""}`}
          data-state={state}
          style={{ backgroundColor: DOT[state] ?? "var(--tvr-rec, #ef4444)" }}
        />
        <div class="pv-text">{body}</div>
      </div>
    </div>
  );
}
