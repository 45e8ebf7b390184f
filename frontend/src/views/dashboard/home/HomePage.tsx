// The dashboard's home page: the choice between the two app modes, then
// either how dictation works (with today's journal and the custom words) or
// the call setup card, and below either the most recent items.
import { useCallback, useEffect, useState } from "preact/hooks";
import {
  chooseCallType,
  deleteInterviewContext,
  getInterviewContext,
  interviewIsActive,
  contextFileStored,
  pickContextFile,
  saveSettingsPatch,
  setAppMode,
  uploadInterviewContext,
  type Settings,
} from "../../../bridge/api";
import { useEvent } from "../../../bridge/events";
import { failureText } from "../../../bridge/failures";
import { keyLabels } from "../../../bridge/platform";
import { longDateUpper, shortRelativeDate, dayMs, dayText } from "../../../calls/format";
import { callEndNotice, offlineNotice } from "../../../calls/liveCall";
import { Button, Keycap } from "../../../ui/components";
import { CopyButton, Note, PageHead, SegmentedControl } from "../../../ui/dashboard/kit";
import {
  useAccessibilityWatcher,
  useHistoryWatcher,
  useRecordingsWatcher,
  useSettingsWatcher,
  type AccessibilityState,
} from "../../../ui/dashboard/watchers";
import { AccessibilityWarning, WordsEditor } from "../../../ui/dashboard/WordsEditor";
import { Icons } from "../../../ui/Icons";
import { useLiveCall } from "../../island/useLiveCall";
import { JournalComposer, PageTitleField, PaperDate, SyncStatusTag, useJournalPages } from "../journal/JournalParts";
import { FileTranscriptionCard } from "../files/FileTranscriptionCard";
import { AUTOSTART_KEY } from "../journal/JournalPage";
import { journalStore, type JournalStore } from "../journal/journalStore";
import type { PageId } from "../navigation";
import {
  appModeOf,
  asDocs,
  CALL_TYPES,
  chipName,
  contextMode,
  earlierEntries,
  FIELD_LIMIT,
  fieldDocument,
  initialCallType,
  MODE_OPTIONS,
  RECENT_TAGS,
  recentItems,
  shownMode,
  startProblem,
  stopText,
  typeFromAgentMode,
  uploadingText,
  voiceTiles,
  type CallType,
  type ContextDocs,
  type HomeMode,
} from "./homeLogic";
import "./home.css";

type Navigate = (page: PageId, call?: string | null) => void;

export function HomePage({ onNavigate, store = journalStore() }: { onNavigate: Navigate; store?: JournalStore }) {
  const { settings, setSettings, error: settingsError } = useSettingsWatcher();
  const [message, setMessage] = useState<string | null>(null);
  const mode = shownMode(settings);
  const keys = keyLabels();

  const choose = async (next: HomeMode) => {
    if (!settings || next === mode) return;
    setMessage(null);
    if (await interviewIsActive().catch(() => false)) {
      setMessage("Stop the call first to switch modes.");
      return;
    }
    const before = settings;
    const appMode = appModeOf(next);
    setSettings({ ...settings, app_mode: appMode });
    try {
      await setAppMode(appMode);
    } catch (e) {
      setSettings(before);
      setMessage(`Couldn't switch modes: ${failureText(e)}`);
    }
  };

  return (
    <div class="dv2-page home" data-page="home">
      <PageHead
        title="Home"
        subtitle={`Choose how Talvoruna works. You can switch any time with ${keys.mod}/.`}
        actions={
          <SegmentedControl glass label="Mode" value={settings ? mode : null} options={MODE_OPTIONS} disabled={!settings} onChange={(m) => void choose(m)} />
        }
      />
      {settingsError && <Note kind="error">Couldn't read your settings: {settingsError}</Note>}
      {message && (
        <Note kind="error" onDismiss={() => setMessage(null)}>
          {message}
        </Note>
      )}
      {mode === "agent" && settings ? (
        <CallSetupCard settings={settings} />
      ) : (
        <div class="home-cols">
          <VoiceCard settings={settings} store={store} onNavigate={onNavigate} />
          <section class="dv2-card home-words" aria-labelledby="home-words-title">
            <h2 class="dv2-h2" id="home-words-title">
              Words Talvoruna should know
            </h2>
            <p class="dv2-muted">Names, product names and jargon. Used for Voice to Text and Vivodor.</p>
            <WordsEditor />
          </section>
        </div>
      )}
      <RecentCard onNavigate={onNavigate} />
    </div>
  );
}

function ReadyStatus({ state }: { state: AccessibilityState }) {
  if (state === "missing") return <span class="dv2-tag amber">Fn is off</span>;
  if (state === "ok")
    return (
      <span class="home-ready">
        <span class="dv2-dot" aria-hidden="true" />
        Ready
      </span>
    );
  return null;
}

const TILE_PICTURES = [
  (key: string) => <Keycap size={13}>{key}</Keycap>,
  () => (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
      <path d="M3 12h2M7 8v8M11 5v14M15 8v8M19 11v2" />
    </svg>
  ),
  () => (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
      <path d="M4 7h16M4 12h16M4 17h10" />
    </svg>
  ),
];

function VoiceCard({ settings, store, onNavigate }: { settings: Settings | null; store: JournalStore; onNavigate: Navigate }) {
  const access = useAccessibilityWatcher();
  const key = keyLabels().dictate;
  const tiles = voiceTiles(settings?.recording_mode === "toggle", key);
  return (
    <section class="dv2-card strong home-voice" aria-labelledby="home-voice-title">
      <div class="home-card-head">
        <h2 class="dv2-h2" id="home-voice-title">
          Voice to Text
        </h2>
        <ReadyStatus state={access.state} />
      </div>
      <AccessibilityWarning watch={access} />
      <div class="dv2-grid3 home-tiles">
        {tiles.map((t, i) => (
          <div class="dv2-tile" key={t.title}>
            <span class="home-tile-picture">{TILE_PICTURES[i](key)}</span>
            <b class="home-tile-title">{t.title}</b>
            <span class="dv2-muted">{t.text}</span>
          </div>
        ))}
      </div>
      <FileTranscriptionCard onOpenHistory={() => onNavigate("history")} />
      <JournalCard store={store} onNavigate={onNavigate} />
    </section>
  );
}

export function JournalCard({ store, onNavigate }: { store: JournalStore; onNavigate: Navigate }) {
  const { pages } = useJournalPages(store);
  const [error, setError] = useState<string | null>(null);
  const today = dayMs(dayText(Date.now()));
  const page = pages?.find((p) => p.day === today) ?? null;
  const last = page && page.entries.length > 0 ? page.entries[page.entries.length - 1] : null;
  const earlier = earlierEntries(page?.entries.length ?? 0);

  const rename = (title: string) => {
    setError(null);
    try {
      store.rename(store.today().id, title);
    } catch (e) {
      setError(`Couldn't rename the page: ${failureText(e)}`);
      // The field puts the old title back.
      throw e;
    }
  };
  const add = (text: string) => {
    store.addEntry(store.today().id, text);
  };
  const goTo = () => {
    try {
      sessionStorage.setItem(AUTOSTART_KEY, "1");
    } catch {
      // Without session storage the journal opens without recording.
    }
    onNavigate("journal");
  };

  return (
    <div class="home-journal">
      <div class="home-journal-head">
        <h3 class="dv2-h3">Today's journal</h3>
        <button type="button" class="dv2-link" onClick={() => onNavigate("journal")}>
          Open journal →
        </button>
      </div>
      {error && (
        <Note kind="error" onDismiss={() => setError(null)}>
          {error}
        </Note>
      )}
      <div class="dv2-paper">
        <div class="dv2-paper-top">
          <PaperDate text={longDateUpper(Date.now())} />
          <SyncStatusTag store={store} />
        </div>
        <PageTitleField value={page?.title ?? ""} onSave={rename} />
        {last ? (
          <p class="dv2-journal-text dv2-selectable dv2-clamp4" dir="auto">
            {last.text}
          </p>
        ) : (
          <p class="home-journal-prompt">How was your day? A few words is plenty.</p>
        )}
        {earlier && <p class="dv2-muted">{earlier}</p>}
        <JournalComposer label="Add to today's journal" onAdd={add} goTo={goTo} />
      </div>
    </div>
  );
}

function DocChip({
  label,
  doc,
  busy,
  disabled,
  picked,
  onAdd,
  onRemove,
}: {
  label: string;
  doc: { filename?: string | null } | null | undefined;
  busy: boolean;
  disabled: boolean;
  picked: string | null;
  onAdd: () => void;
  onRemove: () => void;
}) {
  if (doc) {
    const full = doc.filename || label;
    return (
      <span class="dv2-chip home-doc" title={full}>
        <Icons.Check colour="currentColor" />
        <span class="home-doc-name">{chipName(doc.filename, label)}</span>
        <button type="button" aria-label={`Remove ${label}`} onClick={onRemove}>
          ×
        </button>
      </span>
    );
  }
  return (
    <button type="button" class="btn btn-dashed btn-pill btn-sm home-doc-add" disabled={busy || disabled} title={busy && picked ? picked : undefined} onClick={onAdd}>
      {busy ? uploadingText(picked) : `+ ${label}`}
    </button>
  );
}

type Busy = null | "cv" | "jd" | "start" | "stop";

export function CallSetupCard({ settings }: { settings: Settings }) {
  const [type, setType] = useState<CallType>(() => initialCallType(settings));
  const [text, setText] = useState("");
  const [docs, setDocs] = useState<ContextDocs | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [pasteOpen, setPasteOpen] = useState(false);
  const [paste, setPaste] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [live, model] = useLiveCall();
  const ctx = contextMode(type, settings);
  const typeText = CALL_TYPES.find((t) => t.id === type)!;
  const keys = keyLabels();

  const loadDocs = useCallback((m: string) => {
    getInterviewContext(m).then(
      (d) => setDocs(asDocs(d)),
      () => setDocs(null),
    );
  }, []);
  useEffect(() => {
    interviewIsActive().then(
      (on) => setRunning(on === true),
      () => setRunning(false),
    );
  }, []);
  useEffect(() => loadDocs(ctx), [ctx, loadDocs]);
  useEffect(() => {
    if (live.error) setBusy(null);
  }, [live.error]);
  useEvent("interview-started", () => setRunning(true));
  useEvent("interview-stopped", () => {
    setRunning(false);
    setBusy(null);
  });
  useEvent("agent-mode-changed", (p) => {
    if (running) return;
    const next = typeFromAgentMode(p);
    if (next) setType(next);
  });
  useEvent("context-file-picked", (p) => setPicked(p && typeof p.filename === "string" && p.filename !== "" ? p.filename : "your file"));

  const chooseType = (id: CallType) => {
    if (running) return;
    setType(id);
    setText("");
    setError(null);
    void saveSettingsPatch({ agent_mode: id }).catch(() => {});
  };
  const addCv = async () => {
    setPicked(null);
    setBusy("cv");
    setError(null);
    try {
      // The back-end answers with what the service stored (its reply's
      // data, an object), or null when the dialog was cancelled.
      if (contextFileStored(await pickContextFile(ctx, "cv"))) loadDocs(ctx);
    } catch (e) {
      setError(`Couldn't add that file: ${failureText(e)}`);
    }
    setBusy(null);
  };
  const closePaste = () => {
    setPaste("");
    setPasteOpen(false);
  };
  const saveJd = async () => {
    const t = paste.trim();
    if (t === "") return;
    setBusy("jd");
    setError(null);
    try {
      await uploadInterviewContext(ctx, "jd", t);
      closePaste();
      loadDocs(ctx);
    } catch (e) {
      setError(`Couldn't save the job description: ${failureText(e)}`);
    }
    setBusy(null);
  };
  const remove = async (kind: string) => {
    setError(null);
    try {
      await deleteInterviewContext(ctx, kind);
      loadDocs(ctx);
    } catch (e) {
      setError(failureText(e));
    }
  };
  const start = async (e: Event) => {
    e.preventDefault();
    setError(null);
    const typed = text.trim();
    const problem = startProblem(type, docs, typed);
    if (problem) return setError(problem);
    setBusy("start");
    const mode = ctx;
    try {
      await chooseCallType(mode);
      const doc = fieldDocument(type, typed);
      if (doc) {
        await uploadInterviewContext(mode, doc.kind, doc.text);
        setText("");
        loadDocs(mode);
      }
    } catch (err) {
      setError(`Couldn't start: ${failureText(err)}`);
      setBusy(null);
      return;
    }
    await model.start(mode);
    setBusy(null);
  };
  const stop = async () => {
    setBusy("stop");
    await model.stop("dashboard stop");
    setBusy(null);
  };

  const shownError = error ?? live.error;
  const starting = busy === "start" || live.phase === "starting";
  const ended = !running ? callEndNotice(live.ended) : null;
  return (
    <section class="dv2-card strong home-call" aria-labelledby="home-call-title">
      <h2 class="dv2-h2" id="home-call-title">
        Vivodor
      </h2>
      <p class="dv2-body">Listens to your call, meeting or interview and puts suggested answers on your screen. On Linux, screen sharing shows them too.</p>
      <div class="dv2-grid2 home-types" role="group" aria-label="Call type">
        {CALL_TYPES.map((t) => (
          <button
            key={t.id}
            type="button"
            class={t.id === type ? "dv2-pick home-type on" : "dv2-pick home-type"}
            aria-pressed={t.id === type ? "true" : "false"}
            disabled={running && t.id !== type}
            onClick={() => chooseType(t.id)}
          >
            <b>{t.label}</b>
            <span class="dv2-muted">{t.line}</span>
          </button>
        ))}
      </div>
      {running ? (
        <div class="home-live">
          <span class="dv2-pill-live">
            <span class="dv2-dot live tvr-pulse-red" aria-hidden="true" />
            Live{live.phase === "live" ? ` · ${live.timer}` : ""}
          </span>
          <p class="dv2-body">Answers appear in the Vivodor bar at the top of your screen.</p>
          <Button variant="dark" disabled={live.phase === "stopping" || busy === "stop"} onClick={() => void stop()}>
            {stopText(live.phase === "stopping" || busy === "stop", type)}
          </Button>
        </div>
      ) : (
        <form class="home-form" onSubmit={(e) => void start(e)}>
          <label class="home-field-label" for="home-field">
            {typeText.field}
          </label>
          <input
            id="home-field"
            class="dv2-input"
            maxLength={FIELD_LIMIT}
            placeholder={typeText.hint}
            value={text}
            onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          />
          {type === "interview" && (
            <div class="home-docs">
              <DocChip label="CV" doc={docs?.cv} busy={busy === "cv"} disabled={busy !== null} picked={picked} onAdd={() => void addCv()} onRemove={() => void remove("cv")} />
              <DocChip
                label="Job description"
                doc={docs?.jd}
                busy={busy === "jd"}
                disabled={busy !== null}
                picked={null}
                onAdd={() => setPasteOpen(true)}
                onRemove={() => void remove("jd")}
              />
            </div>
          )}
          {type === "interview" && pasteOpen && !docs?.jd && (
            <div class="home-paste">
              <label class="home-field-label" for="home-paste">
                Job description
              </label>
              <textarea
                id="home-paste"
                class="dv2-input"
                rows={6}
                placeholder="Paste the job description"
                ref={(el) => el?.focus()}
                value={paste}
                onInput={(e) => setPaste((e.currentTarget as HTMLTextAreaElement).value)}
              />
              <div class="home-paste-actions">
                <Button size="sm" onClick={closePaste}>
                  Cancel
                </Button>
                <Button size="sm" variant="primary" disabled={paste.trim() === "" || busy === "jd"} onClick={() => void saveJd()}>
                  {busy === "jd" ? "Saving…" : "Save job description"}
                </Button>
              </div>
            </div>
          )}
          {type === "interview" && docs?.jd && text.trim() !== "" && <p class="dv2-muted">Starting replaces your saved job description with this role.</p>}
          <div>
            <Button type="submit" variant="primary" raised disabled={starting}>
              {starting ? "Starting…" : typeText.start}
            </Button>
          </div>
        </form>
      )}
      {shownError && (
        <Note
          kind="error"
          onDismiss={() => {
            setError(null);
            model.setError(null);
          }}
        >
          {shownError}
        </Note>
      )}
      {running && live.offline && <Note kind="warn">{offlineNotice}</Note>}
      {ended && (
        <Note kind="info" onDismiss={() => model.clearEnded()}>
          {ended}
        </Note>
      )}
      <div class="home-hints">
        <span>
          <Keycap size={12}>{`${keys.mod}${keys.enter}`}</Keycap> Get an answer
        </span>
        <span>
          <Keycap size={12}>{`${keys.mod}/`}</Keycap> Back to Voice to Text
        </span>
      </div>
    </section>
  );
}

function RecentCard({ onNavigate }: { onNavigate: Navigate }) {
  const history = useHistoryWatcher();
  const recordings = useRecordingsWatcher(true);
  const items = recentItems(history.entries, recordings.rows, recordings.titles);
  return (
    <section class="dv2-card home-recent" aria-labelledby="home-recent-title">
      <div class="home-card-head">
        <h2 class="dv2-h2" id="home-recent-title">
          Recent
        </h2>
        <button type="button" class="dv2-link" onClick={() => onNavigate("history")}>
          See all
        </button>
      </div>
      {items !== null &&
        (items.length === 0 ? (
          <p class="dv2-muted">Nothing yet. Your dictations, files and calls show up here.</p>
        ) : (
          <ul class="home-recent-list">
            {items.map((item) => (
              <li class="home-recent-row" key={`${item.kind}:${item.id}`}>
                <span class={item.kind === "agent" ? "dv2-tag brand" : "dv2-tag"}>{RECENT_TAGS[item.kind]}</span>
                <span class="home-recent-label dv2-ellipsis" title={item.label}>
                  {item.label}
                </span>
                <span class="dv2-muted home-recent-time">{shortRelativeDate(item.time)}</span>
                {item.kind === "agent" ? (
                  <Button size="sm" onClick={() => onNavigate("calls", item.id)}>
                    Notes
                  </Button>
                ) : (
                  <CopyButton class="btn btn-sm" text={item.text} object={item.kind === "upload" ? "this transcript" : "this dictation"} />
                )}
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
