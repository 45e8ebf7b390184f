// Everything the island bar shows around a call: the setup panel with the
// call's documents, starting and ending, the live controls and strips,
// "Who's who?", and the summary of an ended call with its notes and the
// recovery of audio that did not reach the account.
import type { Ref } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  appLog,
  cancelFilePicker,
  deleteInterviewContext,
  dismissExtensionTip,
  focusIsland,
  getInterviewContext,
  getSettings,
  meetCallOpen,
  nameSpeakers,
  openExternal,
  contextFileStored,
  pickContextFile,
  rejoinInterview,
  savedCall,
  showDashboardPage,
  uploadContextFile,
  uploadInterviewContext,
} from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { invoke, onFileDrop } from "../../bridge/host";
import { loadPlatformInfo } from "../../bridge/platform";
import { answerDepth } from "../../bridge/storage";
import { playClock } from "../../calls/format";
import {
  callEndNotice,
  callRoster,
  extensionTipDue,
  familyLabel,
  heardLine,
  isInterviewMode,
  isMeetingMode,
  meetChipText,
  meetEndLogLine,
  meetInCall,
  offlineNotice,
  soundNotice,
  rosterOpen,
  type LiveCallModel,
  type LiveCallState,
} from "../../calls/liveCall";
import { cancelSavedTranscription, isCancelled, recoveryOffered, RECOVERY_EXPLANATION, transcribeSavedCall } from "../../calls/savedCalls";
import { turns, type TranscriptLine } from "../../calls/transcript";
import { BarButton, BarError, BarHint, BarIconButton, BarMarkdown, BarPanel, BarStatus, BarTextarea, BarTitle, Chevron } from "../../ui/bar/BarKit";
import { endedDuration, type Strips } from "./islandLayout";

const TOGGLE_SETTLE_MS = 700;
const NOT_READY = "Add your CV and the job description to start — the answers are built from them.";

interface ContextDoc {
  filename?: string | null;
}
interface ContextRecord {
  cv?: ContextDoc;
  jd?: ContextDoc;
  notes?: ContextDoc;
}
interface SavedRecord {
  transcript?: TranscriptLine[];
  mode?: string;
  speaker_names?: Record<string, string>;
  notes?: string;
  notes_status?: string;
}
type Recovery = { state: "idle" | "busy" | "done" | "error"; message: string };

export interface PanelInputs {
  call: LiveCallState;
  model: LiveCallModel;
  barMode: string;
  view: string;
  docked: boolean;
}

export function useCallPanel({ call, model, barMode, view }: PanelInputs) {
  const callActive = call.phase !== "off";
  const [setupOpen, setSetupOpen] = useState(false);
  const setupAt = useRef(0);
  const [context, setContext] = useState<ContextRecord | null>(null);
  const [busy, setBusy] = useState<"cv" | "jd" | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [cvText, setCvText] = useState("");
  const [jdText, setJdText] = useState("");
  const [pasteOpen, setPasteOpen] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const pickerOpen = useRef(false);
  const [whosWhoOpen, setWhosWhoOpen] = useState(false);
  const [typedNames, setTypedNames] = useState<Record<string, string>>({});
  const [savingNames, setSavingNames] = useState(false);
  const [endQuestion, setEndQuestion] = useState(false);
  const [offer, setOffer] = useState<{ session: unknown; mode: string } | null>(null);
  const [tip, setTip] = useState({ url: "", dismissed: false });
  const [meetOpen, setMeetOpen] = useState(false);
  const [rosterChoice, setRosterChoice] = useState<boolean | null>(null);
  const [notesOpen, setNotesOpen] = useState(false);
  const [tab, setTab] = useState<"notes" | "transcript">("notes");
  const [record, setRecord] = useState<SavedRecord | "gone" | null>(null);
  const [recordError, setRecordError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [recovery, setRecovery] = useState<Recovery>({ state: "idle", message: "" });
  const [os, setOs] = useState("linux");
  const badgeRef = useRef<HTMLButtonElement>(null);
  const [badgeCentre, setBadgeCentre] = useState(0);

  const mode = barMode;
  const ended = call.ended;
  const endedShown = !!ended && !callActive;
  const live = call.phase === "live";

  useEffect(() => {
    void loadPlatformInfo().then((p) => setOs(p.os));
  }, []);

  const reloadContext = () =>
    getInterviewContext<ContextRecord>(mode).then((r) => {
      if (r) setContext(r);
    });

  const openSetup = () => {
    setupAt.current = Date.now();
    setSetupOpen(true);
    model.setError(null);
    setContext(null);
    void getInterviewContext<ContextRecord>(mode).then((r) => setContext(r));
  };
  const closeSetup = (cancelPicker: boolean) => {
    if (cancelPicker) cancelFilePicker().catch(() => {});
    setSetupOpen(false);
  };

  const interview = isInterviewMode(mode);
  const ready = !interview || ((!!context?.cv || cvText.trim() !== "") && (!!context?.jd || jdText.trim() !== ""));

  const begin = async () => {
    if (!ready) {
      model.setError(NOT_READY);
      return;
    }
    if (interview && cvText.trim() !== "") {
      setBusy("cv");
      try {
        await uploadInterviewContext(mode, "cv", cvText.trim());
        setCvText("");
      } catch (e) {
        model.setError(failureText(e));
        setBusy(null);
        return;
      }
    }
    if (jdText.trim() !== "") {
      setBusy("jd");
      try {
        await uploadInterviewContext(mode, isMeetingMode(mode) ? "notes" : "jd", jdText.trim());
        setJdText("");
      } catch (e) {
        model.setError(failureText(e));
        setBusy(null);
        return;
      }
    }
    setBusy(null);
    closeSetup(true);
    void model.start(mode);
  };

  // The key, the badge and the pill's "Start" reach the bar as a toggle
  // request; a pending one is also taken once at mount.
  const phaseRef = useRef(call.phase);
  phaseRef.current = call.phase;
  const setupRef = useRef(setupOpen);
  setupRef.current = setupOpen;
  const beginRef = useRef(begin);
  beginRef.current = begin;
  const onToggle = async (fromEvent: boolean) => {
    // A failed read counts as a pending press when a press was just
    // announced; at mount it counts as none, so a page load never starts
    // the setup on its own.
    let pending: boolean;
    try {
      pending = (await invoke("take_interview_toggle")) === true;
    } catch {
      pending = fromEvent;
    }
    if (!pending) return;
    const phase = phaseRef.current;
    if (phase === "live" || phase === "waiting-for-permission") void model.stop("record press");
    else if (phase === "off" && setupRef.current) {
      if (Date.now() - setupAt.current >= TOGGLE_SETTLE_MS) void beginRef.current();
    } else if (phase === "off") openSetup();
  };
  useEffect(() => {
    void onToggle(false);
  }, []);
  useEvent("interview-toggle-requested", () => void onToggle(true));

  useEvent("context-file-picked", (p) => setPicked(p?.filename || "your file"));
  useEvent("call-offer", (p) => setOffer(p));

  // Files dropped on the window while the setup panel is open.
  const dropRef = useRef({ setupOpen, mode });
  dropRef.current = { setupOpen, mode };
  useEffect(() => {
    const offs: (() => void)[] = [];
    let liveSubs = true;
    const add = (p: Promise<() => void>) =>
      p.then(
        (u) => (liveSubs ? offs.push(u) : u()),
        () => {},
      );
    add(onFileDrop("enter", () => dropRef.current.setupOpen && setDragOver(true)));
    add(onFileDrop("over", () => dropRef.current.setupOpen && setDragOver(true)));
    add(onFileDrop("leave", () => setDragOver(false)));
    add(
      onFileDrop("drop", async (d) => {
        setDragOver(false);
        if (!dropRef.current.setupOpen) return;
        const path = d?.paths?.[0];
        if (!path) return;
        const m = dropRef.current.mode;
        setBusy("cv");
        model.setError(null);
        try {
          await uploadContextFile(m, "cv", path);
          setPasteOpen(false);
          await getInterviewContext<ContextRecord>(m).then((r) => r && setContext(r));
        } catch (e) {
          model.setError(`Couldn't add that file: ${failureText(e)}`);
        }
        setBusy(null);
      }),
    );
    return () => {
      liveSubs = false;
      offs.forEach((u) => u());
    };
  }, []);

  const chooseFile = async () => {
    if (pickerOpen.current) {
      pickContextFile(mode, "cv").catch(() => {});
      return;
    }
    pickerOpen.current = true;
    setPicked(null);
    setBusy("cv");
    model.setError(null);
    try {
      if (contextFileStored(await pickContextFile(mode, "cv"))) {
        setPasteOpen(false);
        await reloadContext();
      }
    } catch (e) {
      model.setError(`Couldn't add that file: ${failureText(e)}`);
    }
    pickerOpen.current = false;
    setBusy(null);
  };
  const removeDoc = async (kind: string) => {
    model.setError(null);
    try {
      await deleteInterviewContext(mode, kind);
      await reloadContext();
    } catch (e) {
      model.setError(failureText(e));
    }
  };

  // Ending.
  const requestEnd = (reason: string, expandFirst?: () => void) => {
    if (meetInCall(live, call.call.chromeActive, call.meetConnected)) {
      expandFirst?.();
      setEndQuestion(true);
    } else void model.stop(reason);
  };
  const answerEnd = (choice: "stop-here" | "end-call" | "cancel") => {
    setEndQuestion(false);
    void appLog(meetEndLogLine(choice));
    if (choice === "stop-here") void model.stop("stop on this computer (Google Meet carries on)", true);
    else if (choice === "end-call") void model.stop("end button (Google Meet in the call)");
  };

  // Calls starting and ending reset the per-call state.
  useEffect(() => {
    setRosterChoice(null);
    if (callActive) {
      setOffer(null);
      setTypedNames({});
    } else {
      setWhosWhoOpen(false);
      setEndQuestion(false);
    }
    getSettings().then(
      (s) => setTip((t) => ({ url: typeof s.extension_store_url === "string" ? s.extension_store_url : "", dismissed: t.dismissed || s.extension_tip_dismissed === true })),
      () => {},
    );
  }, [callActive]);

  // The Google Meet state while the extension tip could be due.
  const askMeet = !!tip.url.trim() && !tip.dismissed && callActive && !call.call.chromeActive;
  useEffect(() => {
    if (!askMeet) return;
    const ask = () => meetCallOpen().then((v) => setMeetOpen(v === true), () => {});
    void ask();
    const t = setInterval(ask, 10_000);
    return () => clearInterval(t);
  }, [askMeet]);

  // A new ended call.
  const endedKey = ended ? `${ended.id}` : null;
  useEffect(() => {
    if (!endedKey || callActive) return;
    setNotesOpen(false);
    setTab("notes");
    setRecord(null);
    setRecordError(null);
    setRecovery({ state: "idle", message: "" });
  }, [endedKey]);

  // The saved record while the notes are open; pending notes are asked
  // again every 5 s.
  useEffect(() => {
    if (!notesOpen || !ended || !ended.saved || !ended.id) return;
    let liveFetch = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const fetch = () =>
      savedCall<SavedRecord>(ended.id as string).then(
        (r) => {
          if (!liveFetch) return;
          setRecord(r);
          setRecordError(null);
          if (r !== "gone" && !r?.notes && r?.notes_status === "pending") timer = setTimeout(fetch, 5000);
        },
        (e) => liveFetch && setRecordError(failureText(e)),
      );
    void fetch();
    return () => {
      liveFetch = false;
      if (timer) clearTimeout(timer);
    };
  }, [notesOpen, endedKey]);

  useLayoutEffect(() => {
    const b = badgeRef.current;
    if (b) setBadgeCentre(b.offsetLeft + b.offsetWidth / 2);
  }, [mode, badgeRef.current]);

  const compactStrips = (compactLive: boolean): Strips => {
    const notMeeting = mode !== "meeting";
    const heard = compactLive && notMeeting && heardLine(call.heard ?? call.call.lines[call.call.lines.length - 1], call.names) !== null;
    const roster = callRoster(call.call.lines, call.names, call.people.map((p) => p.label));
    const rosterShown = compactLive && notMeeting && roster.length > 1;
    const offerShown = !!offer && !callActive && !endedShown && view === "compact";
    return {
      heard,
      meetTip: compactLive && extensionTipDue(tip.url, tip.dismissed, live, call.call.chromeActive, meetOpen),
      offer: offerShown,
      coach: false,
      roster: rosterShown ? roster.length : null,
      rosterOpen: rosterOpen(call.call.chromeActive, rosterChoice),
    };
  };

  const errorLine = !!call.error && !setupOpen && !whosWhoOpen;
  const connection = callActive && !call.error && !setupOpen && !whosWhoOpen && !endQuestion && call.offline;
  const sound = callActive && !call.error && !setupOpen && !whosWhoOpen && !endQuestion ? soundNotice(call.sound) : null;
  const recovers = endedShown && recoveryOffered(ended) && !notesOpen;
  const endNotice = endedShown && !notesOpen && !recovers && !ended?.left && !call.error && callEndNotice(ended) !== null;
  const endQ = endQuestion && callActive && !setupOpen;
  const noticeLine = errorLine || connection || sound !== null || recovers || endNotice || endQ;

  return {
    model,
    callError: call.error,
    clearEnded: () => model.clearEnded(),
    callActive,
    endedShown,
    setupOpen,
    whosWhoOpen: whosWhoOpen && callActive,
    notesOpen,
    anyPanel: setupOpen || (whosWhoOpen && callActive),
    offerShown: !!offer && !callActive && !endedShown,
    noticeLine,
    flags: { errorLine, connection, sound, recovers, endNotice, endQ },
    endQuestion,
    openSetup,
    closeSetup,
    begin,
    ready,
    interview,
    context,
    busy,
    picked,
    cvText,
    setCvText,
    jdText,
    setJdText,
    pasteOpen,
    setPasteOpen,
    dragOver,
    chooseFile,
    removeDoc,
    requestEnd,
    answerEnd,
    offer,
    setOffer,
    tip,
    dismissTip: () => {
      setTip((t) => ({ ...t, dismissed: true }));
      void dismissExtensionTip();
    },
    rosterChoice,
    setRosterChoice,
    toggleWhosWho: () => {
      model.setError(null);
      setWhosWhoOpen((o) => !o);
    },
    closeWhosWho: () => setWhosWhoOpen(false),
    typedNames,
    setTypedNames,
    savingNames,
    saveNames: async () => {
      setSavingNames(true);
      try {
        await nameSpeakers(typedNames);
        setWhosWhoOpen(false);
      } catch (e) {
        model.setError(failureText(e));
      }
      setSavingNames(false);
    },
    setNotesOpen,
    tab,
    setTab,
    record,
    recordError,
    copied,
    copy: async () => {
      if (!record || record === "gone") return;
      const text =
        tab === "notes"
          ? record.notes ?? ""
          : turns(record.transcript ?? [], record.mode ?? mode, record.speaker_names ?? {})
              .map((t) => `[${playClock(t.start)}] ${t.speaker}: ${t.text}`)
              .join("\n");
      try {
        await navigator.clipboard.writeText(text);
      } catch {
        // Nothing to tell: the button simply does not say "Copied".
      }
      setCopied(true);
      setTimeout(() => setCopied(false), 1400);
    },
    recovery,
    recover: async () => {
      if (!ended?.recording_id) return;
      setRecovery({ state: "busy", message: "" });
      try {
        await transcribeSavedCall(ended.recording_id);
        setRecovery({ state: "done", message: "" });
      } catch (e) {
        setRecovery(isCancelled(e) ? { state: "idle", message: "" } : { state: "error", message: failureText(e) });
      }
    },
    os,
    badgeRef: badgeRef as Ref<HTMLButtonElement>,
    badgeCentre,
    strips: compactStrips,
  };
}

export type CallPanelState = ReturnType<typeof useCallPanel>;

export function LiveControls({ panel, call, barMode, view, docked, onFold }: { panel: CallPanelState; call: LiveCallState; barMode: string; view: string; docked: boolean; onFold: () => void }) {
  const phase = call.phase;
  const status = phase === "starting" ? "Starting…" : phase === "waiting-for-permission" ? "Allow audio access…" : phase === "stopping" ? "Saving…" : call.timer;
  const meeting = isMeetingMode(barMode);
  return (
    <span class="isl-live" data-no-drag="">
      <BarStatus waiting={phase !== "live"}>{status}</BarStatus>
      {meeting && (
        <BarIconButton on={panel.whosWhoOpen} title="Who's who — name the people on the call" onClick={panel.toggleWhosWho}>
          <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} aria-hidden>
            <circle cx="9" cy="8" r="3" />
            <circle cx="17" cy="9" r="2.5" />
            <path d="M3 20c0-4 3-6 6-6s6 2 6 6M15 14c3 0 6 2 6 5" />
          </svg>
          {call.people.length > 0 && <span class="isl-count">{call.people.length}</span>}
        </BarIconButton>
      )}
      {(call.call.chromeActive || call.meetConnected) && (
        <span class="isl-chip" title="Names come from Google Meet">
          <span class="isl-chip-dot" />
          {meetChipText(panel.os)}
        </span>
      )}
      {(view === "chat" || docked) && (
        <BarIconButton title="Fold the answer up" aria-label="Fold the answer up" onClick={onFold}>
          <Chevron up />
        </BarIconButton>
      )}
      {!meeting && (
        <BarButton size="sm" on disabled={phase !== "live"} title="Answer their last question (Super+Enter — Super+Shift+Enter for a fuller answer)" onClick={() => void panel.model.ask(null, answerDepth())}>
          Answer Super+Enter
        </BarButton>
      )}
      <BarButton
        size="sm"
        on={panel.endQuestion}
        disabled={phase === "stopping"}
        title={barMode === "meeting" ? "End the meeting — notes are written next" : "End the interview"}
        onClick={() => (panel.endQuestion ? panel.answerEnd("cancel") : panel.requestEnd("end button"))}
      >
        End
      </BarButton>
    </span>
  );
}

export function CallStrips({ panel, call, barMode, compactLive }: { panel: CallPanelState; call: LiveCallState; barMode: string; compactLive: boolean }) {
  const s = panel.strips(compactLive);
  const heard = heardLine(call.heard ?? call.call.lines[call.call.lines.length - 1], call.names);
  const roster = callRoster(call.call.lines, call.names, call.people.map((p) => p.label));
  const ended = call.ended;
  const f = panel.flags;
  const word = familyLabel(panel.offer?.mode).toLowerCase();
  return (
    <>
      {s.heard && heard && (
        <div class="isl-heard" title={heard}>
          {heard}
        </div>
      )}
      {f.endQ && (
        <div class="isl-notice" role="group" aria-label="End the call?" data-no-drag="">
          <span>Google Meet is in this call too.</span>
          <BarButton size="sm" title="Stop listening on this computer and keep what it has. Google Meet carries on the call; the notes come when it ends there." onClick={() => panel.answerEnd("stop-here")}>
            Stop on this computer
          </BarButton>
          <BarButton size="sm" tone="accent" title="End the call everywhere. The notes are written next." onClick={() => panel.answerEnd("end-call")}>
            End the call
          </BarButton>
          <BarButton size="sm" tone="quiet" title="Keep listening (Esc)" onClick={() => panel.answerEnd("cancel")}>
            Cancel
          </BarButton>
        </div>
      )}
      {s.offer && panel.offer && (
        <div class="isl-tip" data-no-drag="">
          <div>
            <div class="bar-title">Continue this call here?</div>
            <BarHint>{`Your ${word} is running in Google Meet. Talvoruna will listen on this computer.`}</BarHint>
          </div>
          <BarButton
            size="sm"
            tone="light"
            onClick={() => {
              const session = panel.offer?.session;
              panel.setOffer(null);
              rejoinInterview(typeof session === "string" ? session : null).catch(() => {});
            }}
          >
            Continue
          </BarButton>
          <BarIconButton title="Not now" aria-label="Not now" onClick={() => panel.setOffer(null)}>
            ×
          </BarIconButton>
        </div>
      )}
      {s.meetTip && (
        <div class="isl-tip" data-no-drag="">
          <div>
            <div class="bar-title">See who's speaking in Google Meet</div>
            <BarHint>Add Talvoruna for Chrome and your notes will have everyone's name.</BarHint>
          </div>
          <BarButton
            size="sm"
            tone="light"
            onClick={() => {
              void openExternal(panel.tip.url).catch(() => {});
              panel.dismissTip();
            }}
          >
            Add to Chrome
          </BarButton>
          <BarIconButton title="Not now" aria-label="Not now" onClick={panel.dismissTip}>
            ×
          </BarIconButton>
        </div>
      )}
      {s.roster !== null && (
        <div class="isl-roster" data-no-drag="">
          <button type="button" class="isl-roster-head" onClick={() => panel.setRosterChoice(!s.rosterOpen)}>
            Who's in the call <span>{roster.length}</span> <Chevron up={s.rosterOpen} />
          </button>
          {s.rosterOpen && (
            <>
              {roster.slice(0, 5).map((r) => (
                <div class="isl-roster-row" key={r.name}>
                  <span class={`isl-roster-dot${r.speaking ? " on" : ""}`} />
                  {r.name}
                  {r.speaking && <span class="bar-hint"> speaking</span>}
                </div>
              ))}
              {roster.length > 5 && <div class="isl-roster-more">{`and ${roster.length - 5} more`}</div>}
            </>
          )}
        </div>
      )}
      {isCallModeStrip(barMode) && f.errorLine && (
        <div class="isl-notice" role="alert" data-no-drag="">
          <span>{call.error}</span>
          <BarButton size="sm" tone="quiet" onClick={() => panel.model.setError(null)}>
            Dismiss
          </BarButton>
        </div>
      )}
      {isCallModeStrip(barMode) && f.connection && (
        <div class="isl-notice" role="status">
          {offlineNotice}
        </div>
      )}
      {isCallModeStrip(barMode) && f.sound !== null && (
        <div class="isl-notice" role="status">
          {f.sound}
        </div>
      )}
      {f.recovers && ended && (
        <div class="isl-notice" role="status" data-no-drag="">
          {panel.recovery.state === "idle" && (
            <>
              <span>Part of this call didn't reach your account. The audio is saved on this computer.</span>
              <BarButton size="sm" title={RECOVERY_EXPLANATION} onClick={() => void panel.recover()}>
                Transcribe from saved audio
              </BarButton>
            </>
          )}
          {panel.recovery.state === "error" && (
            <>
              <span>{panel.recovery.message}</span>
              <BarButton size="sm" title={RECOVERY_EXPLANATION} onClick={() => void panel.recover()}>
                Try again
              </BarButton>
            </>
          )}
          {panel.recovery.state === "busy" && (
            <>
              <span>Transcribing the saved audio…</span>
              <BarButton size="sm" tone="quiet" onClick={() => void cancelSavedTranscription()}>
                Cancel
              </BarButton>
            </>
          )}
          {panel.recovery.state === "done" && (
            <>
              <span>The transcript is saved with this call.</span>
              <BarButton size="sm" tone="light" onClick={() => showDashboardPage("calls", ended.recording_id ?? undefined).catch(() => {})}>
                Open it
              </BarButton>
            </>
          )}
        </div>
      )}
      {f.endNotice && (
        <div class="isl-notice" role="status">
          {callEndNotice(ended)}
        </div>
      )}
    </>
  );
}
const isCallModeStrip = (m: string) => isInterviewMode(m) || isMeetingMode(m);

export function CallSetupPanel({ panel, barMode }: { panel: CallPanelState; barMode: string }) {
  const ctx = panel.context;
  const meetingFamily = isMeetingMode(barMode);
  const focus = () => focusIsland().catch(() => {});
  const cvLine = panel.busy === "cv" ? (panel.picked ? `Uploading ${panel.picked}…` : "Choose a file…") : panel.dragOver ? "Drop it here" : ctx?.cv ? (ctx.cv.filename ? `✓ ${ctx.cv.filename}` : "✓ Pasted text") : "PDF, Word or text — or drag it here";
  const savedDoc = meetingFamily ? ctx?.notes : ctx?.jd;
  return (
    <BarPanel class="isl-setup">
      {panel.interview ? (
        <>
          <BarTitle>Your CV and the job description</BarTitle>
          <BarHint>Answers are built from them, so both are needed to start. Saved for this mode. The call's audio is private to you.</BarHint>
          <div class={`isl-drop${panel.dragOver ? " over" : ""}`}>
            <span class="bar-hint">Your CV</span>
            <span class={ctx?.cv && panel.busy !== "cv" && !panel.dragOver ? "isl-ok" : ""}>{cvLine}</span>
            {ctx?.cv ? (
              <BarButton size="sm" disabled={panel.busy !== null} onClick={() => void panel.removeDoc("cv")}>
                Remove
              </BarButton>
            ) : (
              <>
                <BarButton size="sm" disabled={panel.busy !== null} onClick={() => void panel.chooseFile()}>
                  Choose file…
                </BarButton>
                <BarButton size="sm" onClick={() => panel.setPasteOpen(!panel.pasteOpen)}>
                  {panel.pasteOpen ? "Hide" : "Paste"}
                </BarButton>
              </>
            )}
          </div>
          {panel.pasteOpen && !ctx?.cv && (
            <BarTextarea placeholder="Paste your CV" value={panel.cvText} onInput={(e) => panel.setCvText((e.target as HTMLTextAreaElement).value)} onPointerDown={focus} />
          )}
        </>
      ) : (
        <>
          <BarTitle>{barMode === "sales" ? "Anything I should know about this call?" : "Anything I should know about this meeting?"}</BarTitle>
          <BarHint>
            {barMode === "sales"
              ? "I'll listen to everyone on the call, tell the speakers apart, and answer your questions as it goes."
              : "I'll write down everything that's said, answer your questions as it goes, and write the notes when it ends."}
          </BarHint>
          <BarHint>Let everyone know you're recording — no bot joins, so nobody is told. The recording is private to you.</BarHint>
        </>
      )}
      <BarTextarea
        grow
        value={panel.jdText}
        onInput={(e) => panel.setJdText((e.target as HTMLTextAreaElement).value)}
        onPointerDown={focus}
        placeholder={
          meetingFamily
            ? savedDoc
              ? "✓ Notes saved — paste new ones to replace them"
              : barMode === "sales"
                ? "Optional: your product, pricing, who's on the call, the deal so far"
                : "Optional: the agenda, who's in it, what you need from it"
            : savedDoc
              ? "✓ Job description saved — paste a new one to replace it"
              : "Paste the job description"
        }
      />
      {savedDoc && (
        <button type="button" class="isl-link" onClick={() => void panel.removeDoc(meetingFamily ? "notes" : "jd")}>
          {meetingFamily ? "Remove the saved notes" : "Remove the saved job description"}
        </button>
      )}
      {panel.callError && <BarError>{panel.callError}</BarError>}
      <div class="isl-row">
        <BarButton tone="quiet" onClick={() => panel.closeSetup(true)}>
          Cancel
        </BarButton>
        <BarButton tone="accent" disabled={panel.busy !== null || !panel.ready} title={panel.ready ? undefined : "Add your CV and the job description first"} onClick={() => void panel.begin()}>
          {barMode === "meeting" ? "Start recording" : "Start interview"}
        </BarButton>
      </div>
    </BarPanel>
  );
}

export function WhosWhoPanel({ panel, call }: { panel: CallPanelState; call: LiveCallState }) {
  const people = call.people;
  return (
    <BarPanel class="isl-whoswho">
      <BarTitle>Who's who?</BarTitle>
      <BarHint>Type a name for each voice. Your questions and notes will use it.</BarHint>
      {people.length === 0 ? (
        <BarHint>Nobody on the other side has spoken yet. Their voices show here when they do.</BarHint>
      ) : (
        people.slice(0, 4).map((p) => (
          <div class="isl-person" key={p.label}>
            <span class="isl-person-name">{call.names[p.label] || p.label}</span>
            <span class="bar-hint isl-person-last">{`\u201c${p.last}\u201d`}</span>
            <input
              class="isl-field"
              placeholder={call.names[p.label] || "Name"}
              value={panel.typedNames[p.label] ?? ""}
              onPointerDown={() => focusIsland().catch(() => {})}
              onInput={(e) => panel.setTypedNames({ ...panel.typedNames, [p.label]: (e.target as HTMLInputElement).value })}
              onKeyDown={(e) => e.key === "Enter" && void panel.saveNames()}
            />
          </div>
        ))
      )}
      {panel.callError && <BarError>{panel.callError}</BarError>}
      <div class="isl-row">
        {people.length === 0 ? (
          <BarButton onClick={panel.closeWhosWho}>Close</BarButton>
        ) : (
          <>
            <BarButton tone="quiet" onClick={panel.closeWhosWho}>
              Cancel
            </BarButton>
            <BarButton tone="accent" disabled={panel.savingNames} onClick={() => void panel.saveNames()}>
              {panel.savingNames ? "Saving…" : "Save names"}
            </BarButton>
          </>
        )}
      </div>
    </BarPanel>
  );
}

export function EndedRow({ panel, call, onDone }: { panel: CallPanelState; call: LiveCallState; docked: boolean; onDone: () => void }) {
  const e = call.ended!;
  const word = familyLabel(e.mode);
  const text = e.left ? "Stopped on this computer · Google Meet carries on" : e.saved ? `${word} saved · ${endedDuration(e.secs ?? 0)}` : `${word} ended · not saved to your account`;
  return (
    <div class="isl-typing isl-ended" data-no-drag="">
      <span class={e.saved ? "isl-ended-ok" : "isl-ended-warn"} aria-hidden>
        {e.saved ? "✓" : "!"}
      </span>
      <span class="isl-ended-text">{text}</span>
      {!e.left && (
        <BarButton size="lg" tone="primary" onClick={() => panel.setNotesOpen(!panel.notesOpen)}>
          {panel.notesOpen ? "Hide notes" : "Open notes"}
        </BarButton>
      )}
      <BarButton
        size="lg"
        onClick={() => {
          panel.setNotesOpen(false);
          panel.clearEnded();
          onDone();
        }}
      >
        Done
      </BarButton>
    </div>
  );
}

// The dashboard's calls page, on the saved call when there is one.
const openCallInDashboard = (id: string | null) => invoke("show_dashboard_page", { page: "calls", call: id }).catch(() => {});

export function NotesPanel({ panel, call }: { panel: CallPanelState; call: LiveCallState }) {
  const e = call.ended!;
  const r = panel.record;
  const loaded = r && r !== "gone" ? r : null;
  const ts = loaded ? turns(loaded.transcript ?? [], loaded.mode ?? e.mode ?? "", loaded.speaker_names ?? {}) : [];
  let body;
  if (!e.saved)
    body = "This call didn't reach your account (no connection, or the server didn't answer), so there are no notes. The recording is still on this computer — open it in the dashboard.";
  else if (panel.recordError) body = `Couldn't load the notes: ${panel.recordError}. Check your connection and open them again.`;
  else if (r === null) body = "Loading…";
  else if (r === "gone") body = "The notes for this call aren't on your account any more.";
  else if (panel.tab === "notes")
    body = loaded?.notes ? <BarMarkdown text={loaded.notes} /> : loaded?.notes_status === "pending" ? "Writing the notes — they appear here in a minute or two." : "No notes for this call.";
  else
    body =
      ts.length === 0
        ? "Nothing was transcribed."
        : ts.map((t, i) => (
            <div key={i} class="isl-turn">
              <div class={t.speaker === "You" ? "isl-you" : "isl-them"}>{`${t.speaker} · ${playClock(t.start)}`}</div>
              <div>{t.text}</div>
            </div>
          ));
  return (
    <BarPanel class="isl-notes">
      <div class="isl-row" role="tablist" aria-label="Call details">
        <BarButton size="sm" on={panel.tab === "notes"} role="tab" onClick={() => panel.setTab("notes")}>
          Notes
        </BarButton>
        <BarButton size="sm" on={panel.tab === "transcript"} role="tab" onClick={() => panel.setTab("transcript")}>
          {loaded ? `Transcript · ${ts.length}` : "Transcript"}
        </BarButton>
      </div>
      <div class="isl-notes-body bar-answer">{body}</div>
      <div class="isl-row">
        <BarButton grow={1} disabled={!loaded} onClick={() => void panel.copy()}>
          {panel.copied ? "Copied" : "Copy"}
        </BarButton>
        <BarButton grow={2} tone="light" onClick={() => openCallInDashboard(e.saved && e.id ? e.id : null)}>
          Open in Dashboard
        </BarButton>
      </div>
    </BarPanel>
  );
}

