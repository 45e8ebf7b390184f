// The state behind the two overlay windows (the floating button and the
// island bar): the dictation's progress from back-end events, whether the
// user counts as signed in, the app mode, and per window the microphone
// check and update check (float) or the agent turn (island).
import { useEffect, useRef, useState } from "preact/hooks";
import {
  checkForUpdate,
  getAuthToken,
  getSettings,
  hasAuthTokenMarker,
  logout,
  previewTranscribe,
  readAccountState,
  reportUpdateFailure,
  saveAuthToken,
  setUpdateRequired,
  showDashboard,
  UPDATE_CHECK_INTERVAL_MS,
} from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { emit } from "../../bridge/host";
import type { OverlayView } from "../route";
import { AgentFlow } from "../island/agentFlow";

export const MIC_CHECK_DELAY_MS = 10_000;
export const ERROR_FLASH_MS = 1500;

// A sign-in token counts as expired only when it plainly says so: three
// parts, a middle part that reads as a JSON object with a truthy `exp`, and
// a current time at or past it. Anything else lets the service decide.
export function isTokenExpired(token: string, nowMs: number = Date.now()): boolean {
  const parts = token.split(".");
  if (parts.length !== 3) return false;
  try {
    const b64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
    const padded = b64 + "=".repeat((4 - (b64.length % 4)) % 4);
    const claims: unknown = JSON.parse(atob(padded));
    if (!claims || typeof claims !== "object" || Array.isArray(claims)) return false;
    const exp = (claims as { exp?: unknown }).exp;
    if (!exp) return false;
    return nowMs / 1000 >= Number(exp);
  } catch {
    return false;
  }
}

// Fewer than three words heard after ten seconds: the microphone seems to
// capture no speech.
export const micSeemsSilent = (text: string) => text.trim().split(/\s+/).filter((w) => w !== "").length < 3;

export interface OverlayState {
  isRecording: boolean;
  isTranscribing: boolean;
  hasError: boolean;
  isLoggedIn: boolean;
  micWarning: boolean;
  appMode: string;
}

async function checkSignIn(live: () => boolean, setLoggedIn: (v: boolean) => void) {
  try {
    if (!(await hasAuthTokenMarker())) return;
    const token = await getAuthToken();
    if (!token || isTokenExpired(token)) return;
    if (!live()) return;
    setLoggedIn(true);
    const { signedOut } = await readAccountState();
    if (signedOut && live()) {
      await logout().catch(() => {});
      setLoggedIn(false);
    }
  } catch (e) {
    console.error("Auth check failed:", e);
  }
}

export async function runUpdateCheck(): Promise<void> {
  try {
    const update = await checkForUpdate();
    if (!update) return;
    const payload = { version: update.version, mandatory: update.mandatory };
    await update.close().catch(() => {});
    await emit("update-available", payload);
    if (payload.mandatory) {
      await setUpdateRequired(true);
      await showDashboard();
    }
  } catch (e) {
    await reportUpdateFailure("check", e);
  }
}

export function useOverlayHost(view: OverlayView | "main"): OverlayState {
  const [isRecording, setRecording] = useState(false);
  const [isTranscribing, setTranscribing] = useState(false);
  const [hasError, setHasError] = useState(false);
  const [isLoggedIn, setLoggedIn] = useState(false);
  const [micWarning, setMicWarning] = useState(false);
  const [appMode, setAppMode] = useState("stt");
  const modeRef = useRef("stt");
  modeRef.current = appMode;
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const agent = useRef<AgentFlow | null>(null);
  if (view === "island" && !agent.current) agent.current = new AgentFlow();

  useEffect(() => {
    let live = true;
    const alive = () => live;
    void checkSignIn(alive, (v) => live && setLoggedIn(v));
    getSettings().then(
      (s) => live && setAppMode(typeof s.app_mode === "string" && s.app_mode !== "" ? s.app_mode : "stt"),
      () => {},
    );
    let repeat: ReturnType<typeof setInterval> | null = null;
    if (view === "float") {
      void runUpdateCheck();
      repeat = setInterval(() => void runUpdateCheck(), UPDATE_CHECK_INTERVAL_MS);
    }
    return () => {
      live = false;
      if (repeat) clearInterval(repeat);
      if (errorTimer.current) clearTimeout(errorTimer.current);
    };
  }, [view]);

  useEvent("recording-started", () => {
    setRecording(true);
    setTranscribing(false);
  });
  useEvent("recording-stopped", () => setRecording(false));
  useEvent("transcribing-started", () => setTranscribing(true));
  useEvent("transcribing-cancelled", () => setTranscribing(false));
  useEvent("transcription-result", (text) => {
    setTranscribing(false);
    setLoggedIn(true);
    if (agent.current) void agent.current.take(typeof text === "string" ? text : "", modeRef.current);
  });
  useEvent("transcription-error", (message) => {
    setTranscribing(false);
    setHasError(true);
    if (errorTimer.current) clearTimeout(errorTimer.current);
    errorTimer.current = setTimeout(() => setHasError(false), ERROR_FLASH_MS);
    const lower = String(message ?? "").toLowerCase();
    if (lower.includes("not logged in") || lower.includes("401")) setLoggedIn(false);
  });
  useEvent("auth-token-received", (token) => {
    saveAuthToken(token).then(
      () => setLoggedIn(true),
      (e) => console.error("Failed to save auth token:", e),
    );
  });
  useEvent("mode-changed", (mode) => setAppMode(mode));

  // One microphone check per recording, in the floating button's window
  // while dictating in the voice-to-text mode.
  useEffect(() => {
    if (!(view === "float" && isRecording && appMode === "stt")) {
      setMicWarning(false);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      previewTranscribe().then(
        (text) => {
          if (live && micSeemsSilent(typeof text === "string" ? text : "")) setMicWarning(true);
        },
        () => {},
      );
    }, MIC_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [view, isRecording, appMode]);

  return { isRecording, isTranscribing, hasError, isLoggedIn, micWarning, appMode };
}
