// The tray popover: the small panel beside the tray icon. The window is
// created once and hidden between clicks, so the page mounts once and
// refreshes everything it shows on every `popover-shown`.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  chooseCallType,
  getHistory,
  getSettings,
  hasAuthTokenMarker,
  hidePopover,
  interviewIsActive,
  listRecordings,
  openExternal,
  openPermissionSettings,
  reportUpdateFailure,
  resizePopover,
  setAppMode,
  showDashboardPage,
  showWelcome,
  checkMicrophonePermission,
} from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { exitApp, relaunch } from "../../bridge/host";
import { loadPlatformInfo, PC_PLATFORM, type PlatformInfo } from "../../bridge/platform";
import { CALL_MODES, callFamily, type CallFamily } from "../../calls/callModes";
import { Keycap } from "../../ui/components";
import { Icons } from "../../ui/Icons";
import { recentRows, type RecentRow } from "./recent";
import { cachedPopoverUpdate, popoverUpdateCheck, type KnownUpdate } from "./updateCheck";
import "./popover.css";

export const PERMISSION_POLL_MS = 1500;
const COPIED_MS = 1400;

interface Perms {
  ax: boolean;
  mic: number;
}
const hasProblem = (p: Perms | null) => p !== null && (!p.ax || p.mic !== 3);

function Header({ children }: { children?: preact.ComponentChildren }) {
  return (
    <div class="pv-header">
      <img class="pv-icon" src="/logo-icon.png" alt="" width={22} height={22} />
      <span class="pv-title">Talvoruna</span>
      {children}
    </div>
  );
}

export function PopoverPanel() {
  const [platform, setPlatform] = useState<PlatformInfo>(PC_PLATFORM);
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [perms, setPermsValue] = useState<Perms | null>(null);
  const [skipped, setSkipped] = useState(false);
  const [justFixed, setJustFixed] = useState(false);
  const [appMode, setAppModeValue] = useState<"stt" | "ai_paste">("stt");
  const [callType, setCallType] = useState<CallFamily>("interview");
  const [callRunning, setCallRunning] = useState(false);
  const [recent, setRecent] = useState<RecentRow[]>([]);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [update, setUpdate] = useState<KnownUpdate | null>(cachedPopoverUpdate);
  const [updateState, setUpdateState] = useState<"idle" | "installing" | "failed">("idle");
  const [showCount, setShowCount] = useState(0);
  const permsNow = useRef<Perms | null>(null);
  const panel = useRef<HTMLDivElement>(null);

  const checkPermissions = async () => {
    await loadPlatformInfo();
    const mic = await checkMicrophonePermission();
    const next: Perms = { ax: true, mic: typeof mic === "number" ? mic : 3 };
    if (hasProblem(permsNow.current) && !hasProblem(next)) setJustFixed(true);
    permsNow.current = next;
    setPermsValue(next);
  };

  const checkUpdate = async (forced: boolean) => {
    const shown = await popoverUpdateCheck(forced);
    if (shown !== undefined) setUpdate(shown);
  };

  const refresh = () => {
    setError(null);
    void checkPermissions().catch(() => {});
    hasAuthTokenMarker().then(
      (m) => setSignedIn(m === true),
      () => setSignedIn(false),
    );
    void checkUpdate(false);
    getSettings().then(
      (s) => {
        setAppModeValue(s.app_mode === "ai_paste" ? "ai_paste" : "stt");
        const isMode = (m: unknown): m is string => typeof m === "string" && (CALL_MODES as readonly string[]).includes(m);
        const mode = isMode(s.agent_mode) ? s.agent_mode : s.last_call_mode;
        if (typeof mode === "string" && mode !== "") setCallType(callFamily(mode));
      },
      () => {},
    );
    interviewIsActive().then((a) => setCallRunning(a === true));
    const history = getHistory().catch(() => null);
    const recordings = listRecordings().catch(() => null);
    void Promise.all([history, recordings]).then(([h, r]) => setRecent(recentRows(h, r)));
  };

  useEffect(() => {
    loadPlatformInfo().then(setPlatform);
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    refresh();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void hidePopover().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The window's height follows the panel (the back-end keeps it between
  // its limits and the width fixed).
  useEffect(() => {
    const el = panel.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      void resizePopover(Math.ceil(el.getBoundingClientRect().height)).catch(() => {});
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEvent("popover-shown", () => {
    setSkipped(false);
    setJustFixed(false);
    refresh();
    setShowCount((n) => n + 1);
  });
  useEvent("update-available", () => void checkUpdate(true));
  useEvent("mode-changed", refresh);
  useEvent("interview-stopped", refresh);
  useEvent("transcription-result", refresh);

  const problem = hasProblem(perms);
  const view =
    signedIn === false
      ? "signed-out"
      : signedIn === true && perms !== null && ((problem && !skipped && !callRunning) || justFixed)
        ? "checklist"
        : "main";

  // The checklist asks again while a problem shows, also while hidden.
  const pollPermissions = view === "checklist" && problem;
  useEffect(() => {
    if (!pollPermissions) return;
    const timer = setInterval(() => void checkPermissions().catch(() => {}), PERMISSION_POLL_MS);
    return () => clearInterval(timer);
  }, [pollPermissions]);

  useEffect(() => {
    if (copiedId === null) return;
    const timer = setTimeout(() => setCopiedId(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copiedId]);

  const interviewRunning = callRunning && callType === "interview";
  const hotkey = platform.hotkeyLabel;
  const openPage = (page: string) => void showDashboardPage(page).catch(() => {});

  const switchMode = (mode: "stt" | "ai_paste") => {
    if (mode === appMode) return;
    setError(null);
    setAppMode(mode).then(
      () => setAppModeValue(mode),
      (e) => setError(failureText(e)),
    );
  };
  const pickCallType = (type: CallFamily) => {
    setCallType(type);
    chooseCallType(type).catch((e) => setError(failureText(e)));
  };
  const copy = (row: RecentRow) => {
    const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clip) return;
    clip.writeText(row.text).then(
      () => setCopiedId(row.id),
      () => {},
    );
  };
  const install = async () => {
    if (!update) return;
    setUpdateState("installing");
    try {
      await update.update.downloadAndInstall();
      await relaunch();
    } catch (e) {
      await reportUpdateFailure("install", e);
      setUpdateState("failed");
    }
  };

  let content: preact.ComponentChildren;
  if (view === "signed-out") {
    content = (
      <>
        <Header />
        <div class="pv-card pv-static">
          <div class="pv-card-title">You're not signed in yet</div>
          <div class="pv-card-text">Finish setting up to start talking instead of typing. It takes about two minutes.</div>
        </div>
        <button type="button" class="btn btn-dark pv-open" onClick={() => void showWelcome().catch(() => {})}>
          Finish setting up
        </button>
      </>
    );
  } else if (view === "checklist") {
    const micOn = perms?.mic === 3;
    content = (
      <>
        <Header />
        <div class="pv-perm-head">
          <div class="pv-perm-title">{problem ? "Turn the microphone on" : "You're all set"}</div>
          <div class="pv-perm-line">{problem ? "Talvoruna can't hear you until the microphone is allowed." : `Hold ${hotkey}, speak, let go.`}</div>
        </div>
        <div class="pv-perm-list">
          <div class="pv-perm-row">
            <span class={`pv-perm-tile ${micOn ? "ok" : "off"}`}>
              <Icons.Mic size={16} />
            </span>
            <span class="pv-perm-name">
              <b>Microphone</b>
              <span>Hears what you say</span>
            </span>
            {micOn ? (
              <span class="pv-perm-on">
                <Icons.Check colour="var(--tvr-green)" />
                On
              </span>
            ) : (
              <button type="button" class="btn btn-sm btn-primary" onClick={() => void openPermissionSettings("microphone").catch(() => {})}>
                Allow
              </button>
            )}
          </div>
        </div>
        {problem ? (
          <button type="button" class="btn pv-open" onClick={() => setSkipped(true)}>
            Not now
          </button>
        ) : (
          <button type="button" class="btn btn-dark pv-open" onClick={() => setJustFixed(false)}>
            Open the menu
          </button>
        )}
      </>
    );
  } else {
    const mandatory = update?.mandatory === true;
    content = (
      <>
        <Header>
          {update && !callRunning && (
            <button
              key={`update-${showCount}`}
              type="button"
              class={`pv-update ${mandatory ? "mandatory" : "optional"}`}
              title={`Talvoruna ${update.update.version}`}
              disabled={updateState === "installing"}
              onClick={() => (updateState === "failed" ? void openExternal(__TVR_SITE_BASE__).catch(() => {}) : void install())}
            >
              <span class="pv-update-dot" />
              {updateState === "installing"
                ? "Updating…"
                : updateState === "failed"
                  ? "Update failed · download"
                  : mandatory
                    ? "Update required"
                    : "Update available"}
            </button>
          )}
          <button type="button" class="pv-gear" aria-label="Settings" disabled={interviewRunning} onClick={() => openPage("settings")}>
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
              <circle cx="12" cy="12" r="3" />
              <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
            </svg>
          </button>
        </Header>
        {problem && (
          <div class="pv-notice">
            The microphone is off.{" "}
            <button
              type="button"
              class="tvr-link"
              disabled={callRunning}
              onClick={() => {
                setSkipped(false);
                void checkPermissions().catch(() => {});
              }}
            >
              Fix
            </button>
          </div>
        )}
        {mandatory && !callRunning && <div class="pv-notice">Update to keep using Talvoruna. It takes about a minute.</div>}
        <div class={`pv-modes${mandatory && !callRunning ? " pv-dimmed" : ""}`} role="radiogroup" aria-label="Mode">
          <label class={`pv-card${appMode === "stt" ? " on" : ""}`}>
            <div class="pv-card-head">
              <input type="radio" name="mode" checked={appMode === "stt"} disabled={callRunning} onChange={() => switchMode("stt")} />
              <span class="pv-card-title">Voice to Text</span>
              {appMode === "stt" &&
                (problem ? (
                  <span class="pv-state amber">Mic off</span>
                ) : (
                  <span class="pv-state green">
                    <i />
                    Ready
                  </span>
                ))}
            </div>
            <div class="pv-card-text">
              <Keycap size={11}>{hotkey}</Keycap> Hold {hotkey}, speak, let go. Your words appear where you're typing.
            </div>
          </label>
          <label class={`pv-card${appMode === "ai_paste" ? " on" : ""}`}>
            <div class="pv-card-head">
              <input type="radio" name="mode" checked={appMode === "ai_paste"} onChange={() => switchMode("ai_paste")} />
              <span class="pv-card-title">Vivodor</span>
            </div>
            <div class="pv-card-text">
              Listens to your call, meeting or interview and puts suggested answers on your screen. On Linux, screen sharing shows them too.
            </div>
            {appMode === "ai_paste" &&
              (callRunning ? (
                <div class="pv-live">
                  <i class="pv-live-dot" />
                  A call is running. Use the Vivodor bar to answer or stop.
                </div>
              ) : (
                <>
                  <div class="pv-types" role="group" aria-label="Call type">
                    {(["interview", "meeting"] as const).map((t) => (
                      <button
                        key={t}
                        type="button"
                        aria-pressed={callType === t}
                        class={callType === t ? "on" : ""}
                        onClick={(e) => {
                          e.preventDefault();
                          pickCallType(t);
                        }}
                      >
                        {t === "interview" ? "Interview" : "Meeting"}
                      </button>
                    ))}
                  </div>
                  <div class="pv-hint">Super+↵ for an answer · Super+/ back to Voice to Text</div>
                </>
              ))}
          </label>
        </div>
        {error && (
          <div class="pv-error" role="alert">
            {error}
          </div>
        )}
        <div class="pv-recent">
          <div class="pv-section">Recent</div>
          {recent.length === 0 ? (
            <div class="pv-empty">Nothing yet. Hold {hotkey} and say something.</div>
          ) : (
            recent.map((row) => (
              <div key={`${row.kind}-${row.id}`} class="pv-recent-row">
                <span class="pv-recent-text">{row.text}</span>
                {row.kind === "voice" ? (
                  <button type="button" class="pv-row-action" onClick={() => copy(row)}>
                    <span class={copiedId === row.id ? "pv-hide" : ""}>Copy</span>
                    <span class={copiedId === row.id ? "" : "pv-hide"}>Copied</span>
                  </button>
                ) : (
                  <button type="button" class="pv-row-action" disabled={interviewRunning} onClick={() => openPage("calls")}>
                    Notes
                  </button>
                )}
              </div>
            ))
          )}
        </div>
        <button type="button" class="btn btn-dark pv-open" disabled={interviewRunning} onClick={() => openPage("home")}>
          {interviewRunning ? "End the interview to open the dashboard" : "Open Dashboard"}
        </button>
        <div class="pv-footer">
          <button type="button" class="tvr-link" onClick={() => void exitApp(0).catch(() => {})}>
            Quit Talvoruna
          </button>
        </div>
      </>
    );
  }

  return (
    <div ref={panel} class="pv tvr-root" data-view={view}>
      <div class="pv-frost" aria-hidden="true" />
      {content}
    </div>
  );
}
