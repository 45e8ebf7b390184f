// What the floating button shows, as plain functions of its state: the
// backdrop's outline, the voice ball's colour, icon and title, the status
// rows under the balls and the window height they need.

export const WINDOW_WIDTH = 64;
export const BAND_HEIGHT = 96;
export const STATUS_ROW_HEIGHT = 44;
export const BIG_BALL = 36;
export const SMALL_BALL = 20;
export const BALL_GAP = 6;
export const CLICK_MS = 450;
export const CLICK_DISTANCE = 5;
export const DRAG_THRESHOLD = 3;
export const MORPH_MS = 240;
export const TOAST_MS = 2500;
export const SIGN_IN_HINT_MS = 2000;
export const START_PENDING_MS = 3000;
export const SUCCESS_FLASH_MS = 700;
export const RECOVERED_BADGE_MS = 6000;

export interface HeldState {
  phase: "none" | "sending" | "ready" | "waiting" | string;
  why: string | null;
}
export const NOT_HELD: HeldState = { phase: "none", why: null };

export interface Outline {
  d: string;
  width: number;
  height: number;
  cx: number;
  vy: number;
  ay: number | null;
}

const r2 = (n: number) => Math.round(n * 100) / 100;

// The backdrop (padding 4) or ghost outline (padding 7) around one ball of
// diameter a, or two joined balls a (voice, above) and b (agent).
export function outlinePath(a: number, b: number | null, p: number): Outline {
  const c = a / 2 + p;
  const w = 36 + 2 * p;
  const cx = w / 2;
  const vy = c;
  if (b === null) {
    const d = `M ${r2(cx - c)} ${r2(vy)} A ${r2(c)} ${r2(c)} 0 1 1 ${r2(cx + c)} ${r2(vy)} A ${r2(c)} ${r2(c)} 0 1 1 ${r2(cx - c)} ${r2(vy)} Z`;
    return { d, width: w, height: 2 * c, cx, vy, ay: null };
  }
  const g = b / 2 + p;
  const ay = vy + a / 2 + BALL_GAP + b / 2;
  const e = Math.min(Math.max((ay - vy - 13) / (c + g), Math.cos((70 * Math.PI) / 180)), Math.cos((35 * Math.PI) / 180));
  const s = Math.sqrt(1 - e * e);
  const V = (j: number) => [cx + j * c * s, vy + c * e];
  const A = (j: number) => [cx + j * g * s, ay - g * e];
  const [v1x, v1y] = V(1);
  const [vmx, vmy] = V(-1);
  const [a1x, a1y] = A(1);
  const [amx, amy] = A(-1);
  const h = Math.max(2, 0.55 * (a1y - v1y));
  const pt = (x: number, y: number) => `${r2(x)} ${r2(y)}`;
  const d = [
    `M ${pt(v1x, v1y)}`,
    `C ${pt(v1x - h * e, v1y + h * s)} ${pt(a1x - h * e, a1y - h * s)} ${pt(a1x, a1y)}`,
    `A ${r2(g)} ${r2(g)} 0 1 1 ${pt(amx, amy)}`,
    `C ${pt(amx + h * e, amy - h * s)} ${pt(vmx + h * e, vmy + h * s)} ${pt(vmx, vmy)}`,
    `A ${r2(c)} ${r2(c)} 0 1 1 ${pt(v1x, v1y)}`,
    "Z",
  ].join(" ");
  return { d, width: w, height: ay + g, cx, vy, ay };
}

export interface BallInputs {
  voiceActive: boolean;
  signedOut: boolean;
  hasError: boolean;
  phase: string;
  successFlash: boolean;
  recordingLook: boolean;
  micWarning: boolean;
  isTranscribing: boolean;
  callRunning: boolean;
}

export const BRAND = "#C94A15";
export function voiceColour(s: BallInputs): string {
  if (!s.voiceActive) return s.signedOut ? "#9CA3AF" : BRAND;
  if (s.hasError || s.phase === "waiting") return "#7F1D1D";
  if (s.phase === "ready") return BRAND;
  if (s.signedOut) return "#9CA3AF";
  if (s.successFlash) return "#22C55E";
  if (s.recordingLook && s.micWarning) return "#F59E0B";
  if (s.isTranscribing) return BRAND;
  if (s.recordingLook) return "#EF4444";
  return BRAND;
}

export type VoiceIcon = "error" | "spinner" | "retry" | "clipboard" | "check" | "warning" | "stop" | "mic" | "logo";
export function voiceIcon(s: BallInputs): VoiceIcon {
  if (s.voiceActive && s.hasError) return "error";
  if (s.voiceActive && s.isTranscribing) return "spinner";
  if (s.phase === "waiting") return "retry";
  if (s.phase === "ready") return "clipboard";
  if (s.successFlash && s.voiceActive) return "check";
  if (s.recordingLook && s.micWarning) return "warning";
  if (s.recordingLook) return "stop";
  if (s.signedOut) return "mic";
  return "logo";
}

export function voiceTitle(s: BallInputs, start: string, mod: string, enter: string): string {
  if (!s.voiceActive) return "Switch to Voice to Text";
  if (s.phase === "ready") return `Ready — click or ${start} to copy it, then paste where you want`;
  if (s.phase === "sending") return "Sending that dictation again…";
  if (s.phase === "waiting") return `That dictation didn't go through — click or ${start} to retry`;
  if (s.hasError) return "That dictation didn't go through — click to try again";
  if (s.signedOut) return "Tap to log in";
  if (s.recordingLook && s.micWarning) return "⚠ Mic not detecting audio";
  if (s.recordingLook) return "Stop Recording";
  if (s.isTranscribing) return "Transcribing...";
  if (s.callRunning) return `Listening to the interview — click to stop (${mod}${enter} answers)`;
  return `Voice to Text — click or ${start} to dictate`;
}

export interface PillText {
  label: string;
  main: string | null;
  laterTitle: string | null;
}
export function heldPill(held: HeldState): PillText {
  if (held.phase === "sending") return { label: "Sending…", main: null, laterTitle: null };
  if (held.phase === "ready") return { label: "Ready", main: "Copy", laterTitle: "Leave it — it's in your History" };
  const later = "Send it to your History instead";
  if (held.why === "offline") return { label: "No internet", main: "Retry", laterTitle: later };
  if (held.why === "sign_in") return { label: "Signed out", main: "Sign in", laterTitle: later };
  return { label: "Didn't send", main: "Retry", laterTitle: later };
}

// Extra window height under the button band.
export function extraHeight(pillShown: boolean, held: HeldState, statusRow: boolean): number {
  if (pillShown) return held.phase === "sending" ? 30 : 72;
  return statusRow ? STATUS_ROW_HEIGHT : 0;
}

export const badgeTitle = (pending: number) =>
  pending > 0 ? `${pending} ${pending === 1 ? "recording" : "recordings"} waiting to send` : "Saved recording transcribed — it's in your History";

// The CSS timing curve cubic-bezier(x1, y1, x2, y2) as a function of progress.
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (t: number) => number {
  const at = (p1: number, p2: number, t: number) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  return (x: number) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}
export const morphEase = cubicBezier(0.77, 0, 0.175, 1);
