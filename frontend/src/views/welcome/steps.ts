// The onboarding steps and the texts of the dictation test.
import { failureCode, failureText } from "../../bridge/failures";

export const STEPS = ["welcome", "microphone", "account", "try", "agent", "ready"] as const;
export type Step = (typeof STEPS)[number];

export type MicStatus = "unknown" | "asking" | "granted" | "denied";
export type TryState = "idle" | "listening" | "writing" | "done" | "error";

export const clampStep = (index: number) => Math.min(STEPS.length - 1, Math.max(0, index));

// While the microphone is switched off, the step asks this often whether the
// user has turned it on in the system's settings.
export const MIC_POLL_MS = 1200;

export const MIC_FAILED_TEXT =
  "Talvoruna couldn't use your microphone. Check that it isn't muted in your system's sound settings, then try again.";
// Said where this desktop shows no app a held key (a Wayland desktop
// without the shortcuts portal or a key binding for Talvoruna).
export const NO_HELD_KEY_HINT =
  "Press and hold, speak, let go. In other apps, hold the floating Talvoruna button the same way: this desktop doesn't let apps see a held key.";
export const NO_HELD_KEY_LEAD =
  "Hold the floating Talvoruna button to talk in any app. This desktop doesn't let apps see a held key, so add a key binding for Talvoruna in your desktop's settings to use keys.";
export const NOTHING_HEARD_TEXT = "We didn't catch anything. Hold the button a little longer and speak up.";
export const UNREACHABLE_TEXT =
  "Couldn't reach Talvoruna to turn that into text. Check your internet connection and try again.";

// A request that got no answer fails with the code "network", whatever its
// sentence says.
export const isNetworkFailure = (e: unknown) => failureCode(e) === "network";

// What the test shows when turning the recording into text failed.
export const transcribeFailureText = (e: unknown) => (isNetworkFailure(e) ? UNREACHABLE_TEXT : failureText(e));

// When the browser could not be started, or it did not bring the user back
// this long after the sign-in began, the page shows the sign-in address to
// open by hand.
export const SIGN_IN_LINK_AFTER_MS = 10_000;

// The sign-in came back but the token could not be kept. Without a Secret
// Service the sentence names what is missing; any other cause is shown as
// the store gave it.
export const NO_KEYRING_TEXT =
  "Talvoruna can't keep your sign-in because no keyring is running on this computer: start or install one, such as GNOME Keyring or KWallet, then sign in again.";
const SAVE_TOKEN_PREFIX = "Failed to save token: ";
export function tokenSaveFailureText(payload: unknown): string | null {
  if (typeof payload !== "string" || !payload.startsWith(SAVE_TOKEN_PREFIX)) return null;
  if (/no Secret Service|org\.freedesktop\.secrets|ServiceUnknown/i.test(payload)) return NO_KEYRING_TEXT;
  return `Talvoruna couldn't keep your sign-in: ${payload.slice(SAVE_TOKEN_PREFIX.length)}`;
}

// The microphone check's answer: 3 is allowed, 2 is switched off.
export function micStatusFor(answer: unknown, otherwise: MicStatus): MicStatus {
  if (answer === 3) return "granted";
  if (answer === 2) return "denied";
  return otherwise;
}
