// The island bar: the assistant's surface in the `ai_paste` app mode. A
// compact bar (typing box and toolbar) that grows into the agent chat, the
// call panels and the mode menu, folds into a pill when docked into the
// dashboard, and sizes its own window for each layout.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  cancelFilePicker,
  focusIsland,
  getSettings,
  ghostOn,
  resizeIsland,
  saveSettingsPatch,
  setAppMode,
  showDashboardPage,
  toggleGhostMode,
  appLog,
} from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { emit, outerPosition, onMoved, startDragging, type Position } from "../../bridge/host";
import { keyPhrases, loadPlatformInfo } from "../../bridge/platform";
import { answerDepth, readStored, writeStored } from "../../bridge/storage";
import { isCallMode, isInterviewMode, isMeetingMode, normaliseMode } from "../../calls/liveCall";
import {
  BarAnswer,
  BarBubble,
  BarButton,
  BarIconButton,
  BarKey,
  BarStatus,
  Chevron,
  GhostOutline,
  LevelMeter,
  LogoBadge,
  ThinkingDots,
} from "../../ui/bar/BarKit";
import { useReducedMotion } from "../../ui/motion";
import { CallStrips, CallSetupPanel, EndedRow, NotesPanel, WhosWhoPanel, LiveControls, useCallPanel } from "./CallPanel";
import {
  COACH_KEY,
  coachDue,
  compactSize,
  dictationClock,
  dockLayout,
  dockReport,
  isCoachRecord,
  layoutSize,
  MODES,
  modeRow,
  type CoachRecord,
  type ModeIcon,
  type Size,
} from "./islandLayout";
import { useLiveCall } from "./useLiveCall";
import "./island.css";

export interface IslandBarProps {
  recording: boolean;
  transcribing: boolean;
  error: boolean;
  mode: string;
}

type View = "compact" | "chat" | "clarification" | "recording" | "transcribing";
interface ChatMessage {
  sender: "user" | "context" | "runa";
  text: string;
  selectedText?: string;
}

const NO_ANSWER_MS = 30_000;
const REPLY_FOLD_MS = 300_000;
const CLARIFY_FOLD_MS = 15_000;

export function ModeGlyph({ icon, size = 15 }: { icon: ModeIcon; size?: number }) {
  const paths: Record<ModeIcon, string> = {
    notes: "M6 3h9l4 4v14H6zM9 10h7M9 14h7M9 18h5",
    cap: "M2 9l10-5 10 5-10 5zM6 11v5c3 2 9 2 12 0v-5",
    doc: "M6 3h8l5 5v13H6zM14 3v5h5",
    chat: "M4 5h16v11H9l-5 4z",
    code: "M8 7l-5 5 5 5M16 7l5 5-5 5",
    chip: "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4",
  };
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} stroke-linecap="round" stroke-linejoin="round" aria-hidden>
      <path d={paths[icon]} />
    </svg>
  );
}

const Eye = ({ off, lock }: { off: boolean; lock?: boolean }) => (
  <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} stroke-linecap="round" aria-hidden>
    <path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
    {off && <path d="M3 3l18 18" />}
    {lock && <rect x="15" y="15" width="7" height="6" rx="1" fill="currentColor" />}
  </svg>
);

// The island's stylesheet holds its rules under this root; it takes no box
// of its own, so the bar lays out against the window as before.
// The ghost button's titles: the setting and its lock work as everywhere,
// but this system cannot keep a window out of screen capture, so they never
// promise that it is hidden.
export const GHOST_LOCKED_TITLE = "Ghost mode stays on while your interview runs. Linux still shows the bar when you share your screen";
export const GHOST_ON_TITLE = "Ghost mode on. Linux still shows the bar when you share your screen";
export const GHOST_OFF_TITLE = "Visible when you share your screen";

export function IslandBar(props: IslandBarProps) {
  return (
    <div class="isl">
      <IslandBarContent {...props} />
    </div>
  );
}

function IslandBarContent({ recording, transcribing, error }: IslandBarProps) {
  const reduce = useReducedMotion();
  const [call, model] = useLiveCall();
  const [view, setView] = useState<View>("compact");
  const [barMode, setBarMode] = useState("general");
  const [menuOpen, setMenuOpen] = useState(false);
  const [pendingSwitch, setPendingSwitch] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const [docked, setDocked] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [ghost, setGhost] = useState(false);
  const [replay, setReplay] = useState(0);
  const [warm, setWarm] = useState(false);
  const [hotkey, setHotkey] = useState("Fn");
  const [blink, setBlink] = useState(false);
  const [coach, setCoach] = useState<CoachRecord>(() => readStored<CoachRecord>(COACH_KEY, { starts: 0, off: false }, isCoachRecord));
  const [lockNotice, setLockNotice] = useState(false);
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [thinking, setThinking] = useState(false);
  const [clarification, setClarification] = useState<string | null>(null);
  const [dictSecs, setDictSecs] = useState(0);
  const askedAt = useRef(0);
  const foldTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const noAnswerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lockTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const position = useRef<Position | null>(null);

  const callActive = call.phase !== "off";
  const interviewCall = callActive && isInterviewMode(barMode);
  const row = modeRow(barMode);
  const key = keyPhrases(hotkey).start;

  const panel = useCallPanel({ call, model, barMode, view, docked });
  const endedShown = panel.endedShown;
  const pill = docked && !expanded && !endedShown;

  const cancelFold = () => {
    if (foldTimer.current) clearTimeout(foldTimer.current);
    foldTimer.current = null;
  };
  const restartFold = (ms: number, then: () => void) => {
    cancelFold();
    foldTimer.current = setTimeout(() => {
      foldTimer.current = null;
      then();
    }, ms);
  };
  const toCompact = () => {
    cancelFold();
    setView("compact");
  };

  // Mount: transparent page, settings, window position.
  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    let live = true;
    void loadPlatformInfo();
    getSettings().then(
      (s) => {
        if (!live) return;
        // "sales" keeps its own texts; it shows with the Meeting row.
        const m = typeof s.agent_mode === "string" && s.agent_mode !== "" ? s.agent_mode : "general";
        setBarMode(m);
        setWarm(s.bar_glass === "warm");
        setGhost(Boolean(s.ghost_mode));
        if (typeof s.hotkey === "string" && s.hotkey.trim() !== "") setHotkey(s.hotkey);
      },
      () => {},
    );
    outerPosition().then(
      (p) => live && (position.current = p),
      () => {},
    );
    let offMoved: (() => void) | null = null;
    onMoved((p) => (position.current = p)).then(
      (u) => (live ? (offMoved = u) : u()),
      () => {},
    );
    return () => {
      live = false;
      offMoved?.();
      cancelFold();
      if (noAnswerTimer.current) clearTimeout(noAnswerTimer.current);
      if (lockTimer.current) clearTimeout(lockTimer.current);
    };
  }, []);

  // The dictation flags drive the view.
  useEffect(() => {
    if (recording) {
      setClarification(null);
      setView("recording");
      cancelFold();
    } else if (transcribing) setView("transcribing");
    else setView((v) => (v === "recording" || v === "transcribing" ? "compact" : v));
  }, [recording, transcribing]);

  // The dictation timer.
  const dictStart = useRef(0);
  useEvent("recording-started", () => {
    dictStart.current = Date.now();
    setDictSecs(0);
  });
  useEvent("recording-stopped", () => {
    dictStart.current = 0;
  });
  useEffect(() => {
    if (!recording) return;
    const t = setInterval(() => dictStart.current && setDictSecs(Math.floor((Date.now() - dictStart.current) / 1000)), 200);
    return () => clearInterval(t);
  }, [recording]);

  // The start badge blinks for 10 s each time the mode changes while no call runs.
  useEffect(() => {
    if (!isCallMode(barMode) || callActive) {
      setBlink(false);
      return;
    }
    setBlink(true);
    const t = setTimeout(() => setBlink(false), 10_000);
    return () => clearTimeout(t);
  }, [barMode]);
  useEffect(() => {
    if (callActive) setBlink(false);
  }, [callActive]);

  // Each call that becomes active counts towards the coach's five starts.
  const wasActive = useRef(false);
  useEffect(() => {
    if (callActive && !wasActive.current) {
      const next = { starts: (coach.starts ?? 0) + 1, off: Boolean(coach.off) };
      setCoach(next);
      writeStored(COACH_KEY, next);
    }
    wasActive.current = callActive;
  }, [callActive]);

  // The live call's mode wins over the bar's.
  useEffect(() => {
    if (call.liveMode && call.liveMode !== barMode) {
      setBarMode(call.liveMode);
      setMenuOpen(false);
      panel.closeSetup(false);
    }
  }, [call.liveMode]);

  // A new suggested answer opens the chat view.
  // A setup opened while docked as a pill shows the full bar, or it would
  // open out of sight behind the pill.
  useEffect(() => {
    if (panel.setupOpen && docked) setExpanded(true);
  }, [panel.setupOpen, docked]);

  const answerId = call.answer?.id;
  useEffect(() => {
    if (answerId === undefined) return;
    cancelFold();
    setMenuOpen(false);
    setView("chat");
    if (docked) setExpanded(true);
  }, [answerId]);

  // A new ended call is shown in the compact bar.
  const endedId = call.ended && !callActive ? call.ended.id : null;
  useEffect(() => {
    if (!endedId) return;
    setMenuOpen(false);
    toCompact();
  }, [endedId]);

  // The setup panel keeps its size whatever the dictation views do.
  useEffect(() => {
    if (panel.setupOpen) resizeIsland(600, 398).catch(() => {});
  }, [view]);

  useEvent("island-shown", () => setReplay((n) => n + 1));
  useEvent("ghost-mode-changed", (on) => {
    setGhost(on === true);
    if (on === true) setReplay((n) => n + 1);
  });
  useEvent("bar-glass-changed", (g) => setWarm(g === "warm"));
  useEvent("agent-mode-changed", (id) => {
    const m = normaliseMode(id);
    if (callActive || !m || m === barMode) return;
    setBarMode(m);
    setMenuOpen(false);
  });
  const silentSize = useRef(false);
  // The back-end glides the window for a dock happening now, so that size
  // change is not asked for; a dock this page learns late (it loaded after
  // the glide) needs the page to size the window itself.
  useEvent("island-dock", (on, replayed) => {
    silentSize.current = !replayed;
    setDocked(on === true);
    setExpanded(false);
    if (on) setMenuOpen(false);
  });
  useEvent("island-dock-settled", (on) => {
    if (on === false) resizeIsland(currentSize.current.width, currentSize.current.height).catch(() => {});
  });
  useEvent("island-focus-ask", () => {
    setMenuOpen(false);
    if (docked) setExpanded(true);
    setTimeout(() => {
      focusIsland().catch(() => {});
      input.current?.focus();
    }, 120);
  });

  // The agent chat.
  useEvent("agent-user-message", (text) => {
    setMessages([{ sender: "user", text }]);
    setThinking(true);
    askedAt.current = Date.now();
    void appLog(`[agent] asked (${String(text).length} chars, mode=${barMode})`);
    if (noAnswerTimer.current) clearTimeout(noAnswerTimer.current);
    noAnswerTimer.current = setTimeout(() => {
      noAnswerTimer.current = null;
      setThinking((still) => {
        if (still) {
          void appLog("[agent] no answer after 30s");
          setMessages((m) => [...m, { sender: "runa", text: "No answer after 30 seconds. Check your internet connection and try again." }]);
        }
        return false;
      });
    }, NO_ANSWER_MS);
    setView("chat");
    cancelFold();
  });
  useEvent("agent-selection-context", (p) => {
    setMessages([{ sender: "context", text: p?.voiceCommand ?? "", selectedText: p?.selectedText ?? "" }]);
    setThinking(true);
    setView("chat");
    cancelFold();
  });
  useEvent("agent-runa-response", (text) => {
    if (noAnswerTimer.current) clearTimeout(noAnswerTimer.current);
    noAnswerTimer.current = null;
    if (askedAt.current) {
      void appLog(`[agent] answered in ${Date.now() - askedAt.current}ms (${String(text).length} chars)`);
      askedAt.current = 0;
    }
    setMessages((m) => [...m, { sender: "runa", text }]);
    setThinking(false);
    restartFold(REPLY_FOLD_MS, toCompact);
  });
  useEvent("agent-clarification", (q) => {
    setClarification(q);
    setView("clarification");
    restartFold(CLARIFY_FOLD_MS, () => {
      setClarification(null);
      setView("compact");
    });
  });

  // Escape anywhere in the window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (panel.endQuestion && callActive) {
        panel.answerEnd("cancel");
        return;
      }
      cancelFold();
      panel.closeSetup(false);
      setMenuOpen(false);
      setClarification(null);
      setView("compact");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // Sizes.
  const compactLive = isCallMode(barMode) && callActive && !endedShown && view === "compact" && !panel.anyPanel && !menuOpen;
  const coachShown =
    view === "compact" && isCallMode(barMode) && !callActive && !endedShown && !panel.anyPanel && !menuOpen && !panel.offerShown && !panel.noticeLine && coachDue(coach);
  const lockLine = lockNotice && !panel.noticeLine && !panel.anyPanel && !menuOpen;
  const strips = panel.strips(compactLive);
  const compact = compactSize(panel.noticeLine || lockLine, { ...strips, coach: coachShown });
  const size: Size = layoutSize({
    pill,
    clarification: view === "clarification",
    setup: panel.setupOpen,
    whosWho: panel.whosWhoOpen && callActive ? call.people.length : null,
    menu: menuOpen,
    notes: panel.notesOpen && endedShown,
    view,
    answerErrorOnly: view === "chat" && isCallMode(barMode) && !!call.answer && !!call.answer.error && !call.answer.text && !call.answer.question,
    compact,
  });
  const currentSize = useRef(size);
  currentSize.current = size;
  const sent = useRef<string | null>(null);
  useEffect(() => {
    const k = `${size.width}x${size.height}`;
    if (silentSize.current) {
      silentSize.current = false;
      sent.current = k;
      return;
    }
    if (sent.current === k) return;
    sent.current = k;
    resizeIsland(size.width, size.height).catch(() => {});
  }, [size.width, size.height]);
  // A dock notice that changed no size leaves the next change audible.
  useEffect(() => {
    silentSize.current = false;
  });

  const layout = dockLayout(docked, expanded, endedShown);
  const dockHeight = dockReport(layout, size.height).height;
  useEffect(() => {
    void emit("dock-layout", dockReport(layout, dockHeight)).catch(() => {});
  }, [layout, dockHeight]);

  // Actions.
  const clickBadge = () => void emit("float-icon-clicked").catch(() => {});
  const openMenu = () => {
    if (menuOpen) {
      setMenuOpen(false);
      return;
    }
    if (panel.setupOpen) {
      cancelFilePicker().catch(() => {});
      panel.closeSetup(false);
    }
    panel.closeWhosWho();
    setMenuOpen(true);
  };
  const applyMode = (id: string) => {
    setPendingSwitch(null);
    if (isCallMode(id)) void ghostOn();
    setBarMode(id);
    setMenuOpen(false);
    void saveSettingsPatch({ agent_mode: id }).catch(() => {});
  };
  const chooseMode = (id: string) => {
    if (callActive && id !== row.id) {
      setPendingSwitch(id);
      return;
    }
    applyMode(id);
  };
  const expand = () => {
    setExpanded(true);
    setTimeout(() => {
      focusIsland().catch(() => {});
      input.current?.focus();
    }, 80);
  };
  const fold = () => {
    setExpanded(false);
    toCompact();
  };
  const submit = () => {
    const text = typed.trim();
    if (!text) {
      if (callActive && !isMeetingMode(barMode)) void model.ask(null, answerDepth());
      return;
    }
    setTyped("");
    if (callActive) void model.ask(text, answerDepth());
    else void emit("transcription-result", text).catch(() => {});
  };
  const ghostClick = () => {
    if (interviewCall) {
      setLockNotice(true);
      if (lockTimer.current) clearTimeout(lockTimer.current);
      lockTimer.current = setTimeout(() => setLockNotice(false), 3000);
      return;
    }
    toggleGhostMode().catch(() => {});
  };

  // Dragging the bar, and the typing box's click-to-focus.
  const onBarDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement;
    if (t.closest("button, input, textarea, a, [data-no-drag]")) return;
    e.preventDefault();
    startDragging().catch(() => {});
  };
  const onInputDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const el = input.current;
    if (!el) return;
    if (document.activeElement === el) {
      focusIsland().catch(() => {});
      const x = e.clientX;
      const y = e.clientY;
      const move = (m: PointerEvent) => {
        if (Math.abs(m.clientX - x) + Math.abs(m.clientY - y) >= 4) {
          stop();
          window.getSelection()?.removeAllRanges();
          startDragging().catch(() => {});
        }
      };
      const stop = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", stop);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", stop);
      return;
    }
    e.preventDefault();
    const noted = position.current;
    startDragging().catch(() => {});
    setTimeout(() => {
      outerPosition().then(
        (p) => p,
        () => null,
      ).then((p) => {
        if (!noted || !p || (p.x === noted.x && p.y === noted.y)) {
          focusIsland().catch(() => {});
          input.current?.focus();
        }
      });
    }, 250);
  };

  const barClass = `bar${warm ? " warm" : ""}`;

  if (view === "clarification" && clarification !== null && !pill)
    return (
      <div class={`${barClass} bar-clarify`} onPointerDown={onBarDown}>
        {ghost && <GhostOutline replay={replay} />}
        <div class="isl-row">
          <span class="bar-hint">What would you like?</span>
          <BarIconButton round title="Answer by voice" aria-label="Answer by voice" onClick={clickBadge}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} aria-hidden>
              <rect x="9" y="3" width="6" height="11" rx="3" />
              <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
            </svg>
          </BarIconButton>
        </div>
        <div class="isl-question">{clarification}</div>
      </div>
    );

  if (pill)
    return (
      <div class={`${barClass} bar-pill`} onPointerDown={onBarDown}>
        {ghost && <GhostOutline replay={replay} />}
        <span class="isl-pill-badge">
          <LogoBadge state="listening" size={20} />
        </span>
        <span class="isl-pill-name">{row.name}</span>
        {callActive && (
          <BarStatus waiting={call.phase !== "live"}>{call.phase === "stopping" ? "Saving…" : call.timer}</BarStatus>
        )}
        <span class="isl-spacer" />
        {callActive ? (
          <>
            <BarButton pill on title="Type a question about the call" onClick={expand}>
              Ask
            </BarButton>
            <BarButton
              pill
              disabled={call.phase === "stopping"}
              title={barMode === "meeting" ? "End the meeting — notes are written next" : "End the call"}
              onClick={() => panel.requestEnd("end button (docked)", expand)}
            >
              End
            </BarButton>
          </>
        ) : isCallMode(barMode) ? (
          <BarButton
            pill
            tone="primary"
            title={barMode === "meeting" ? "Start recording the meeting" : "Start the interview"}
            onClick={() => {
              setExpanded(true);
              clickBadge();
            }}
          >
            Start
          </BarButton>
        ) : (
          <BarButton pill tone="primary" title="Ask Vivodor" onClick={expand}>
            Ask
          </BarButton>
        )}
        <BarIconButton round title="Open the full bar (modes, typing)" aria-label="Open the full bar" onClick={expand}>
          <Chevron />
        </BarIconButton>
      </div>
    );

  const placeholder =
    callActive && barMode === "meeting"
      ? "Ask anything about the meeting"
      : callActive
        ? "Type a question, or press Super+Enter to answer theirs"
        : error
          ? "That didn't work — try again"
          : view === "recording"
            ? "Type, or keep talking…"
            : view === "chat"
              ? "Ask a follow-up…"
              : barMode === "general"
                ? "Ask anything about your screen"
                : `${row.name} — press the Talvoruna button or ${key} to start`;

  const badgeShown = isCallMode(barMode) ? !callActive : view !== "recording" && view !== "transcribing";
  const badgeTitle =
    barMode === "meeting" ? `Start recording the meeting (or ${key})` : isCallMode(barMode) ? `Start the interview (or ${key})` : `Talk to Vivodor (or ${key})`;
  const badgeLabel = isMeetingMode(barMode) ? "Start meeting" : isInterviewMode(barMode) ? "Start interview" : "Start";
  const chatShown = view === "chat" && !menuOpen && !panel.setupOpen && !panel.whosWhoOpen && !(isCallMode(barMode) && call.answer);
  const answerShown = view === "chat" && isCallMode(barMode) && !!call.answer && !menuOpen && !panel.setupOpen && !panel.whosWhoOpen;

  return (
    <div class={barClass} onPointerDown={onBarDown}>
      {ghost && <GhostOutline replay={replay} />}
      {endedShown ? (
        <EndedRow panel={panel} call={call} docked={docked} onDone={() => (docked ? fold() : toCompact())} />
      ) : (
        <div class="isl-typing">
          <input
            ref={input}
            class="isl-input"
            value={typed}
            placeholder={placeholder}
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
            onPointerDown={onInputDown}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submit();
              } else if (e.key === "Escape") setTyped("");
            }}
          />
          <BarIconButton lg title="Send" aria-label="Send" onClick={submit}>
            <svg width={20} height={20} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} stroke-linecap="round" aria-hidden>
              <path d="M12 19V5M6 11l6-6 6 6" />
            </svg>
          </BarIconButton>
        </div>
      )}
      <div class="isl-rule" />
      <div class="isl-toolbar">
        <BarButton
          class="isl-mode"
          on={menuOpen}
          disabled={interviewCall}
          title={interviewCall ? `${row.name} — can't change during the interview` : `${row.name} — choose a call type`}
          onClick={openMenu}
        >
          <ModeGlyph icon={row.icon} />
          <span class="isl-mode-name">{row.name}</span>
          <Chevron up={menuOpen} />
        </BarButton>
        <span class="isl-vrule" />
        {interviewCall ? (
          <BarIconButton alert aria-disabled="true" title={GHOST_LOCKED_TITLE} aria-label={GHOST_LOCKED_TITLE} onClick={ghostClick}>
            <Eye off lock />
          </BarIconButton>
        ) : (
          <BarIconButton
            alert={ghost}
            title={ghost ? GHOST_ON_TITLE : GHOST_OFF_TITLE}
            aria-label={ghost ? GHOST_ON_TITLE : GHOST_OFF_TITLE}
            onClick={ghostClick}
          >
            <Eye off={ghost} />
          </BarIconButton>
        )}
        {badgeShown && (
          <button type="button" class="isl-badge" title={badgeTitle} aria-label={badgeLabel} onClick={clickBadge} ref={panel.badgeRef}>
            <LogoBadge state={isCallMode(barMode) ? "ready" : "still"} blink={blink} size={26} />
          </button>
        )}
        {docked && !callActive ? (
          <BarIconButton title="Fold into the pill" aria-label="Fold into the pill" onClick={fold}>
            <Chevron up />
          </BarIconButton>
        ) : !docked && !interviewCall ? (
          <BarIconButton title="Open the dashboard" aria-label="Open the dashboard" onClick={() => showDashboardPage("home").catch(() => {})}>
            <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} aria-hidden>
              <rect x="3" y="4" width="18" height="16" rx="2" />
              <path d="M9 4v16" />
            </svg>
          </BarIconButton>
        ) : null}
        {view === "recording" && (
          <BarStatus box ring>
            {dictationClock(dictSecs)}
            <LevelMeter />
            <BarIconButton round title="Stop" aria-label="Stop" onClick={clickBadge}>
              <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden>
                <rect width="10" height="10" rx="2" fill="currentColor" />
              </svg>
            </BarIconButton>
          </BarStatus>
        )}
        {view === "transcribing" && (
          <span class="bar-status box">
            <span class="isl-spinner" />
            Thinking…
          </span>
        )}
        <span class="isl-spacer" />
        {isCallMode(barMode) && callActive && !menuOpen && !panel.setupOpen ? (
          <LiveControls panel={panel} call={call} barMode={barMode} view={view} docked={docked} onFold={() => (docked ? fold() : toCompact())} />
        ) : view === "chat" && !menuOpen && !panel.setupOpen ? (
          <BarButton size="sm" tone="quiet" title="Fold up" onClick={toCompact}>
            Close <Chevron up />
          </BarButton>
        ) : callActive && isMeetingMode(barMode) ? null : callActive ? (
          <BarButton size="sm" tone="quiet" title="Answer their last question (Super+Enter — Super+Shift+Enter for a fuller answer)" onClick={() => void model.ask(null, answerDepth())}>
            <BarKey>Super+Enter</BarKey> Answer
          </BarButton>
        ) : (
          <BarIconButton title="Back to Voice to Text (Super+/)" aria-label="Back to Voice to Text" onClick={() => setAppMode("stt").catch(() => {})}>
            <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2.4} stroke-linecap="round" aria-hidden>
              <path d="M6 6l12 12M18 6L6 18" />
            </svg>
          </BarIconButton>
        )}
      </div>
      {menuOpen && (
        <div class="bar-panel list isl-menu" data-no-drag="">
          {pendingSwitch && (
            <div class="isl-confirm">
              <div>{`End this ${row.name.toLowerCase()} call and switch to ${modeRow(pendingSwitch).name}?`}</div>
              <div class="bar-hint">{`Each mode works from its own context, so ${modeRow(pendingSwitch).name} starts fresh.`}</div>
              <div class="isl-row">
                <BarButton size="sm" tone="quiet" onClick={() => setPendingSwitch(null)}>
                  Keep listening
                </BarButton>
                <BarButton
                  size="sm"
                  tone="accent"
                  onClick={async () => {
                    const target = pendingSwitch;
                    await model.stop("mode switch");
                    applyMode(target);
                  }}
                >
                  End &amp; switch
                </BarButton>
              </div>
            </div>
          )}
          {(["Main", "More"] as const).map((group) => (
            <>
              {group === "More" && (
                <>
                  <div class="isl-menu-rule" />
                  <div class="isl-menu-label">MORE</div>
                </>
              )}
              {MODES.filter((m) => m.group === group).map((m) => (
                <button type="button" key={m.id} class={`isl-menu-row${m.id === row.id ? " on" : ""}`} onClick={() => chooseMode(m.id)}>
                  <span class="isl-menu-tile">
                    <ModeGlyph icon={m.icon} size={18} />
                  </span>
                  <span class="isl-menu-text">
                    <span class="isl-menu-name">{m.name}</span>
                    <span class="bar-hint">{m.blurb}</span>
                  </span>
                  {m.id === row.id && <span class="isl-check">✓</span>}
                </button>
              ))}
            </>
          ))}
        </div>
      )}
      {!menuOpen && panel.setupOpen && <CallSetupPanel panel={panel} barMode={barMode} />}
      {!menuOpen && !panel.setupOpen && panel.whosWhoOpen && callActive && <WhosWhoPanel panel={panel} call={call} />}
      {!menuOpen && endedShown && panel.notesOpen && <NotesPanel panel={panel} call={call} />}
      {view === "compact" && !menuOpen && (
        <CallStrips panel={panel} call={call} barMode={barMode} compactLive={compactLive} />
      )}
      {lockLine && (
        <div class="isl-notice" role="status">
          Not allowed during an interview
        </div>
      )}
      {coachShown && (
        <div class="isl-coach" data-no-drag="">
          <svg class={`isl-coach-arrow${reduce ? "" : " nudge"}`} style={{ left: `${panel.badgeCentre - 6}px` }} width={34} height={34} viewBox="0 0 34 34" fill="none" stroke="#E0612A" stroke-width={2.5} stroke-linecap="round" aria-hidden>
            <path d="M6 30c0-12 6-20 18-22M18 4l6 4-5 5" />
          </svg>
          <span class="isl-coach-text" style={{ left: `${panel.badgeCentre + 30}px` }}>
            Click here to start
          </span>
          <button
            type="button"
            class="isl-coach-off"
            onClick={() => {
              const next = { starts: coach.starts ?? 0, off: true };
              setCoach(next);
              writeStored(COACH_KEY, next);
            }}
          >
            Don't show again
          </button>
        </div>
      )}
      {answerShown && call.answer && (
        <div class="bar-panel scroll" data-no-drag="">
          {call.answer.question && <BarBubble>{call.answer.question}</BarBubble>}
          {call.answer.text && <BarAnswer text={call.answer.text} />}
          {!call.answer.done && !call.answer.text && <ThinkingDots />}
          {call.answer.error && <div class="bar-error">{call.answer.error}</div>}
          {call.answer.done && !call.answer.error && call.answer.depth === "short" && (
            <BarButton
              size="sm"
              onClick={() => void model.ask(isMeetingMode(barMode) ? call.answer?.question || null : null, "deep")}
            >
              Fuller answer · Super+Shift+Enter
            </BarButton>
          )}
        </div>
      )}
      {chatShown && <ChatColumn messages={messages} thinking={thinking} reduce={reduce} />}
    </div>
  );
}

function ChatColumn({ messages, thinking, reduce }: { messages: ChatMessage[]; thinking: boolean; reduce: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const last = el.lastElementChild as HTMLElement | null;
    const behavior = reduce ? "auto" : "smooth";
    const lastIsReply = messages.length > 0 && messages[messages.length - 1].sender === "runa" && !thinking;
    if (lastIsReply && last) el.scrollTo?.({ top: last.offsetTop - 8, behavior });
    else el.scrollTo?.({ top: el.scrollHeight, behavior });
  }, [messages, thinking]);
  return (
    <div ref={box} class="bar-panel scroll isl-chat" data-no-drag="">
      {messages.map((m, i) =>
        m.sender === "runa" ? (
          <BarAnswer key={i} class="reply" text={m.text} />
        ) : m.sender === "context" ? (
          <BarBubble key={i}>
            <div class="isl-edit-label">Edit request</div>
            <div>{m.text}</div>
            {m.selectedText && <div class="isl-quote">{m.selectedText}</div>}
          </BarBubble>
        ) : (
          <BarBubble key={i}>{m.text}</BarBubble>
        ),
      )}
      {thinking && <ThinkingDots />}
    </div>
  );
}

