// The floating button: the voice ball (start, stop, retry a dictation, act
// on a held one) and, where the assistant mode exists, the agent ball, on a
// dark backdrop of two joined circles. A drag on the balls moves the window;
// the page grows its window downward for its status rows.
import { useEffect, useRef, useState } from "preact/hooks";
import { dragEnd, dragFloatWindow, heldLater, heldState as readHeldState, interviewIsActive, resizeFloatWindow, setAppMode, signIn, toggleIsland } from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { emit } from "../../bridge/host";
import { keyLabels, loadPlatformInfo, pasteKeys } from "../../bridge/platform";
import { useGhostMode, useKeyPhrases } from "../../bridge/sharedState";
import { useReducedMotion } from "../../ui/motion";
import {
  badgeTitle,
  BAND_HEIGHT,
  BIG_BALL,
  CLICK_DISTANCE,
  CLICK_MS,
  DRAG_THRESHOLD,
  extraHeight,
  heldPill,
  type HeldState,
  morphEase,
  MORPH_MS,
  NOT_HELD,
  outlinePath,
  RECOVERED_BADGE_MS,
  SIGN_IN_HINT_MS,
  SMALL_BALL,
  START_PENDING_MS,
  SUCCESS_FLASH_MS,
  TOAST_MS,
  voiceColour,
  voiceIcon,
  voiceTitle,
  WINDOW_WIDTH,
  type VoiceIcon,
} from "./floatLogic";
import "./float.css";

export interface FloatButtonProps {
  isRecording: boolean;
  isTranscribing: boolean;
  hasError: boolean;
  mode: string;
  micWarning: boolean;
  isLoggedIn: boolean;
}

type Timer = ReturnType<typeof setTimeout>;

// One restartable timer per status flag, all cancelled on unmount.
function useFlag(ms: number): [boolean, () => void, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<Timer | null>(null);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setOn(false);
  };
  const raise = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, ms);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [on, raise, clear];
}

function VoiceGlyph({ icon, size, logoSize, big }: { icon: VoiceIcon; size: number; logoSize: number; big: boolean }) {
  const common = { width: size, height: size, viewBox: "0 0 24 24", fill: "none", stroke: "white", "stroke-width": 2.4, "stroke-linecap": "round" as const, "stroke-linejoin": "round" as const, "aria-hidden": true };
  switch (icon) {
    case "error":
      return <svg {...common}><path d="M12 5v9" /><path d="M12 19h.01" /></svg>;
    case "spinner":
      return <svg {...common} class="float-spin"><path d="M12 3a9 9 0 1 0 9 9" /></svg>;
    case "retry":
      return <svg {...common}><path d="M4 12a8 8 0 1 0 2.3-5.6" /><path d="M4 4v5h5" /></svg>;
    case "clipboard":
      return <svg {...common}><rect x="6" y="4" width="12" height="17" rx="2" /><path d="M9 13l2 2 4-4" /></svg>;
    case "check":
      return <svg {...common}><path d="M5 12l5 5 9-10" /></svg>;
    case "warning":
      return <svg {...common}><path d="M12 4 2.5 20h19z" /><path d="M12 10v4" /><path d="M12 17h.01" /></svg>;
    case "stop":
      return <svg {...common} stroke="none"><rect x="6" y="6" width="12" height="12" rx="3" fill="white" /></svg>;
    case "mic":
      return <svg {...common}><rect x="9" y="3" width="6" height="11" rx="3" /><path d="M5 11a7 7 0 0 0 14 0" /><path d="M12 18v3" /></svg>;
    default:
      return <img src="/logo-icon.png" alt="" draggable={false} width={logoSize} height={logoSize} style={{ borderRadius: big ? 6 : 4 }} />;
  }
}

function Monitor({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="#E8642A" stroke-width={2} stroke-linecap="round" aria-hidden>
      <rect x="3" y="4" width="18" height="12" rx="2" />
      <path d="M8 20h8M12 16v4" />
    </svg>
  );
}

interface Pointer {
  lastX: number;
  lastY: number;
  startX: number;
  startY: number;
  downAt: number;
  hasMoved: boolean;
  dragging: boolean;
  ball: "voice" | "agent";
  active: boolean;
}

export function FloatButton(props: FloatButtonProps) {
  const { isRecording, isTranscribing, hasError, mode, micWarning, isLoggedIn } = props;
  const reduce = useReducedMotion();
  const ghost = useGhostMode();
  const phrases = useKeyPhrases();
  const [agentAvailable, setAgentAvailable] = useState(true);
  const [held, setHeld] = useState<HeldState>(NOT_HELD);
  const [pendingCount, setPendingCount] = useState(0);
  const [callRunning, setCallRunning] = useState(false);
  const [startPending, setStartPendingState] = useState(false);
  const [toast, setToast] = useState<string | null>(null);
  const [shakeCount, setShakeCount] = useState(0);
  const [tourTarget, setTourTarget] = useState<"voice" | "agent" | null>(null);
  const [recoveredBadge, raiseRecovered] = useFlag(RECOVERED_BADGE_MS);
  const [successFlash, raiseSuccess] = useFlag(SUCCESS_FLASH_MS);
  const [signInHint, raiseSignInHint] = useFlag(SIGN_IN_HINT_MS);
  const toastTimer = useRef<Timer | null>(null);
  const pendingTimer = useRef<Timer | null>(null);
  const pendingRef = useRef(false);

  const assistantMode = agentAvailable && mode === "ai_paste";
  const isHeld = held.phase !== "none";
  const voiceActive = !assistantMode || isHeld;
  const recordingLook = voiceActive && (isRecording || startPending);
  const signedOut = !isLoggedIn;
  const busy = isRecording || isTranscribing || startPending || callRunning;

  // Morph between the voice layout (0) and the assistant layout (1).
  const [morph, setMorph] = useState(assistantMode ? 1 : 0);
  const morphRef = useRef(morph);
  morphRef.current = morph;
  useEffect(() => {
    const target = assistantMode ? 1 : 0;
    if (reduce || typeof requestAnimationFrame !== "function") {
      setMorph(target);
      return;
    }
    const from = morphRef.current;
    if (from === target) return;
    const began = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const t = Math.min(1, (now - began) / MORPH_MS);
      setMorph(from + (target - from) * morphEase(t));
      if (t < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [assistantMode, reduce]);

  const setStartPending = (on: boolean) => {
    pendingRef.current = on;
    setStartPendingState(on);
    if (pendingTimer.current) clearTimeout(pendingTimer.current);
    pendingTimer.current = on ? setTimeout(() => setStartPending(false), START_PENDING_MS) : null;
  };
  const showToast = (text: string) => {
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  };

  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    let live = true;
    loadPlatformInfo().then((p) => live && setAgentAvailable(p.agentMode !== false));
    interviewIsActive().then((v) => live && setCallRunning(v === true));
    readHeldState().then(
      (h) => live && h && typeof h.phase === "string" && setHeld({ phase: h.phase, why: h.why ?? null }),
      () => {},
    );
    return () => {
      live = false;
      if (toastTimer.current) clearTimeout(toastTimer.current);
      if (pendingTimer.current) clearTimeout(pendingTimer.current);
    };
  }, []);

  useEffect(() => {
    if (isRecording && pendingRef.current) setStartPending(false);
  }, [isRecording]);

  useEvent("interview-started", () => setCallRunning(true));
  useEvent("interview-stopped", () => setCallRunning(false));
  useEvent("interview-toggle-requested", () => setStartPending(false));
  useEvent("held-changed", (p) => setHeld(p && p.phase ? { phase: p.phase, why: p.why ?? null } : NOT_HELD));
  useEvent("held-copied", () => showToast(`Copied. Press ${keyLabels().mod === "⌘" ? "⌘V" : pasteKeys(true)} to paste`));
  useEvent("pending-changed", (n) => setPendingCount(Number(n) || 0));
  useEvent("recording-recovered", () => raiseRecovered());
  useEvent("transcription-result", () => raiseSuccess());
  useEvent("transcription-error", () => setStartPending(false));
  useEvent("tour-step", (t) => setTourTarget(t === "voice" || t === "agent" ? t : null));

  const pillShown = isHeld && !isRecording;
  const extra = extraHeight(pillShown, held, toast !== null || signInHint);
  useEffect(() => {
    resizeFloatWindow(WINDOW_WIDTH, BAND_HEIGHT + extra).catch(() => {});
  }, [extra]);

  // The handlers read the state of the latest render.
  const now = { assistantMode, busy, isHeld, held, signedOut, isRecording, isTranscribing, callRunning };
  const latest = useRef(now);
  latest.current = now;

  const switchMode = (target: string) =>
    setAppMode(target).catch((e) => showToast(failureText(e) || "Couldn't switch modes."));

  const click = (ball: "voice" | "agent") => {
    const s = latest.current;
    const otherMode = ball === "agent" ? !s.assistantMode : s.assistantMode;
    if (otherMode && (s.busy || pendingRef.current)) {
      setShakeCount((n) => n + 1);
      return;
    }
    if (ball === "agent") {
      if (s.assistantMode) toggleIsland().catch((e) => showToast(failureText(e) || "Couldn't open the Vivodor bar."));
      else void switchMode("ai_paste");
      return;
    }
    if (s.isHeld) {
      if (s.held.phase !== "sending") void emit("float-icon-clicked").catch(() => {});
      return;
    }
    if (s.assistantMode) {
      void switchMode("stt");
      return;
    }
    if (s.signedOut) {
      raiseSignInHint();
      signIn().catch(() => {});
      return;
    }
    if (s.isRecording || s.isTranscribing || s.callRunning) {
      void emit("float-icon-clicked").catch(() => {});
      return;
    }
    if (pendingRef.current) return;
    setStartPending(true);
    void emit("float-icon-clicked").catch(() => {});
  };

  // Pointer handling shared by both balls.
  const pointer = useRef<Pointer | null>(null);
  const pendingDrag = useRef({ dx: 0, dy: 0, frame: 0 as number });
  const flush = () => {
    const p = pendingDrag.current;
    if (p.frame) cancelAnimationFrame(p.frame);
    p.frame = 0;
    if (p.dx !== 0 || p.dy !== 0) {
      const { dx, dy } = p;
      p.dx = 0;
      p.dy = 0;
      dragFloatWindow(dx, dy).catch(() => {});
    }
  };
  useEffect(() => () => void (pendingDrag.current.frame && cancelAnimationFrame(pendingDrag.current.frame)), []);
  const endDrag = () => {
    const p = pointer.current;
    if (p?.dragging) {
      p.dragging = false;
      flush();
      dragEnd().catch(() => {});
    }
  };
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const el = e.currentTarget as HTMLElement;
    el.setPointerCapture?.(e.pointerId);
    el.setAttribute("data-pressed", "");
    pointer.current = {
      lastX: e.screenX,
      lastY: e.screenY,
      startX: e.screenX,
      startY: e.screenY,
      downAt: Date.now(),
      hasMoved: false,
      dragging: false,
      ball: el.dataset.ball === "agent" ? "agent" : "voice",
      active: true,
    };
  };
  const onMove = (e: PointerEvent) => {
    const p = pointer.current;
    if (!p || !p.active) return;
    const dx = e.screenX - p.lastX;
    const dy = e.screenY - p.lastY;
    if (!p.hasMoved && (Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD)) {
      p.hasMoved = true;
      p.dragging = true;
      (e.currentTarget as HTMLElement).removeAttribute("data-pressed");
    }
    if (p.hasMoved && (dx !== 0 || dy !== 0)) {
      pendingDrag.current.dx += dx;
      pendingDrag.current.dy += dy;
      if (!pendingDrag.current.frame) pendingDrag.current.frame = requestAnimationFrame(flush);
      p.lastX = e.screenX;
      p.lastY = e.screenY;
    }
  };
  const onUp = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const p = pointer.current;
    const el = e.currentTarget as HTMLElement;
    el.releasePointerCapture?.(e.pointerId);
    el.removeAttribute("data-pressed");
    if (!p || !p.active) return;
    p.active = false;
    const isClick =
      !p.hasMoved &&
      Date.now() - p.downAt <= CLICK_MS &&
      Math.abs(e.screenX - p.startX) <= CLICK_DISTANCE &&
      Math.abs(e.screenY - p.startY) <= CLICK_DISTANCE;
    if (isClick) click(p.ball);
    else endDrag();
    p.hasMoved = false;
  };
  const onCancel = (e: PointerEvent) => {
    (e.currentTarget as HTMLElement).removeAttribute("data-pressed");
    const p = pointer.current;
    if (!p || !p.active) return;
    p.active = false;
    endDrag();
    p.hasMoved = false;
  };
  const onMenu = (e: Event) => {
    e.preventDefault();
    void emit("float-icon-right-clicked").catch(() => {});
  };
  const handlers = {
    onPointerDown: onDown,
    onPointerMove: onMove,
    onPointerUp: onUp,
    onPointerCancel: onCancel,
    onLostPointerCapture: onCancel,
    onContextMenu: onMenu,
  };

  // Sizes and looks.
  const voiceD = agentAvailable ? BIG_BALL - 16 * morph : BIG_BALL;
  const agentD = SMALL_BALL + 16 * morph;
  const voiceBig = !assistantMode;
  const backdrop = outlinePath(voiceD, agentAvailable ? agentD : null, 4);
  const ghostLine = outlinePath(voiceD, agentAvailable ? agentD : null, 7);
  const inputs = { voiceActive, signedOut, hasError, phase: held.phase, successFlash, recordingLook, micWarning, isTranscribing, callRunning };
  const colour = voiceColour(inputs);
  const icon = voiceIcon(inputs);
  const keys = keyLabels();
  const title = voiceTitle(inputs, phrases.start, keys.mod, keys.enter);
  const recGlow = recordingLook && !micWarning && !signedOut;
  const voiceTourGlow = !recGlow && tourTarget === "voice";
  const ring =
    (held.phase === "waiting" || held.phase === "ready") && !hasError
      ? "0 0 0 2px rgba(255,255,255,0.85)"
      : voiceBig && voiceActive && colour === "#C94A15" && !callRunning && !isTranscribing
        ? "0 0 0 2px rgba(201,74,21,0.35)"
        : "none";
  const showBadge = pendingCount > 0 || recoveredBadge;
  const logoSize = agentAvailable ? Math.round(16 + 0.75 * (voiceD - 20)) : 28;
  const pill = heldPill(held);
  const voiceClasses = ["float-ball", voiceBig ? "" : "small", recGlow ? "rec-glow" : "", voiceTourGlow ? "tour-glow" : ""].filter(Boolean).join(" ");
  const agentClasses = ["float-ball", "agent", assistantMode ? "" : "small", tourTarget === "agent" ? "tour-glow" : ""].filter(Boolean).join(" ");
  const ballStyle = (d: number, x: number, y: number) => ({ width: `${d}px`, height: `${d}px`, left: `${x - d / 2}px`, top: `${y - d / 2}px` });
  const glow = (d: number, m: number, kind: string) => (
    <span class={`float-glow ${kind}`} style={{ ...ballStyle(d, 0, 0), left: 0, top: 0, ["--glow-scale" as string]: String((d + 2 * m) / d) }} />
  );

  return (
    <div class="float-page" data-reduce={reduce ? "" : undefined}>
      <div class="float-band">
        <div key={shakeCount} class={shakeCount > 0 && !reduce ? "float-shake" : ""} style={{ position: "relative", width: `${backdrop.width}px`, height: `${backdrop.height}px` }}>
          <svg class="float-backdrop" width={backdrop.width} height={backdrop.height} aria-hidden>
            <path d={backdrop.d} fill="#1C1C20" stroke="rgba(255,255,255,0.10)" stroke-width={1} />
          </svg>
          {ghost && (
            <svg class="float-ghost" width={ghostLine.width} height={ghostLine.height} style={{ left: "-3px", top: "-3px" }} aria-hidden>
              <path d={ghostLine.d} fill="none" stroke="#C94A15" stroke-width={1.75} stroke-dasharray="4 3.5" stroke-linecap="round" />
            </svg>
          )}
          <button
            type="button"
            class={voiceClasses}
            data-ball="voice"
            title={title}
            aria-label={title}
            style={{ ...ballStyle(voiceD, backdrop.cx, backdrop.vy), backgroundColor: colour, boxShadow: ring, opacity: voiceBig ? 1 : 0.85 }}
            {...handlers}
          >
            {(recGlow || voiceTourGlow) && !reduce && glow(voiceD, recGlow ? 13 : 11, recGlow ? "rec" : "tour")}
            {voiceActive && callRunning && !recordingLook && <span class="float-ring call" />}
            {successFlash && voiceActive && <span class="float-ring success" />}
            <VoiceGlyph icon={icon} size={voiceBig ? 16 : 12} logoSize={logoSize} big={voiceBig} />
            {showBadge && (
              <span
                class={`float-badge ${voiceBig ? "in" : "out"}`}
                title={badgeTitle(pendingCount)}
                style={{ background: pendingCount > 0 ? "#F59E0B" : "#22C55E" }}
              />
            )}
          </button>
          {agentAvailable && backdrop.ay !== null && (
            <button
              type="button"
              class={agentClasses}
              data-ball="agent"
              title={assistantMode ? "Show or hide the Vivodor bar" : "Switch to Vivodor"}
              aria-label={assistantMode ? "Show or hide the Vivodor bar" : "Switch to Vivodor"}
              style={{
                ...ballStyle(agentD, backdrop.cx, backdrop.ay),
                backgroundColor: "#141414",
                boxShadow: assistantMode ? "0 0 0 2px rgba(232,100,42,0.45)" : "none",
                opacity: assistantMode ? 1 : 0.85,
              }}
              {...handlers}
            >
              {tourTarget === "agent" && !reduce && glow(agentD, 11, "tour")}
              <Monitor size={Math.round(11 + 0.5625 * (agentD - 20))} />
            </button>
          )}
        </div>
      </div>
      {toast !== null && (
        <div class="float-row float-toast" role="status">
          {toast}
        </div>
      )}
      {pillShown && (
        <div class="float-row float-pill" role="status">
          <div>{pill.label}</div>
          {pill.main && (
            <button
              type="button"
              class="float-pill-main"
              onClick={() => {
                if (held.phase === "waiting" && held.why === "sign_in") signIn().catch(() => {});
                else void emit("float-icon-clicked").catch(() => {});
              }}
            >
              {pill.main}
            </button>
          )}
          {pill.main && (
            <button type="button" class="float-pill-later" title={pill.laterTitle ?? undefined} onClick={() => heldLater().catch(() => {})}>
              Later
            </button>
          )}
        </div>
      )}
      {signInHint && <div class="float-row float-hint">Tap to log in</div>}
    </div>
  );
}
