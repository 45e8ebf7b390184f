// Everything about one saved call: its head and actions, the recording,
// the offer to transcribe the saved audio, the speakers' names, the chat
// and the tabs of notes, transcript and questions. The calls page creates
// a new detail for every call id, so no state carries over.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { appLog, cloudRecordingUrl, deleteRecording, renameSavedCallPeople, revealRecording, savedCall, voiceMemoryEnabled } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { deviceWord, fileManagerName } from "../../../bridge/platform";
import { familyLabel } from "../../../calls/callModes";
import { durationWords, playClock, sizeText } from "../../../calls/format";
import {
  cancelSavedTranscription,
  canShare,
  isCancelled,
  readSavedTranscript,
  RECOVERY_EXPLANATION,
  savedCallIssue,
  savedCallIssueText,
  transcribeSavedCall,
  type AccountCopy,
} from "../../../calls/savedCalls";
import { labelGroups, namesInText, otherSideLabels, turns as makeTurns, withoutEchoes, type Names, type TranscriptLine } from "../../../calls/transcript";
import { CopyButton, deleteRecordingWarning, LoadingState, Note, SegmentedControl, type RecordingRow } from "../../../ui/dashboard/kit";
import { CallChat } from "./CallChat";
import { askedQuestions, callDate, currentLineAt, familyTag, grouped, openingTab, transcriptCopyText, visibleTurns } from "./callsLogic";
import { MarkdownView, NotesView } from "./NotesView";
import { Player, type PlayerHandle } from "./Player";
import { SharePanel } from "./SharePanel";

export interface SavedRecord {
  id: string;
  mode?: string;
  notes?: string | null;
  notes_status?: string | null;
  transcript?: TranscriptLine[] | null;
  answers?: unknown;
  speaker_names?: Names | null;
  [key: string]: unknown;
}

type Tab = "notes" | "transcript" | "questions";
type Recovery = { kind: "idle" } | { kind: "busy" } | { kind: "error"; message: string };

export interface CallDetailProps {
  row: RecordingRow & { needs_recovery?: string | null; transcript_file?: string | null };
  title: string;
  search: string;
  onShared: (on: boolean) => void;
  onDeleted: () => void;
}

function ShareIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M4 12v7a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-7" />
      <path d="M12 3v12" />
      <path d="m7 8 5-5 5 5" />
    </svg>
  );
}

export function CallDetail({ row, title, search, onShared, onDeleted }: CallDetailProps) {
  const [record, setRecord] = useState<SavedRecord | "gone" | null>(null);
  const [recordError, setRecordError] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("notes");
  const [current, setCurrent] = useState(-1);
  const [confirming, setConfirming] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [shareOpen, setShareOpen] = useState(false);
  const [savedTranscript, setSavedTranscript] = useState<string | null>(null);
  const [recovery, setRecovery] = useState<Recovery>({ kind: "idle" });
  const [original, setOriginal] = useState(false);
  const [link, setLink] = useState<{ url: string } | { error: string } | null>(null);
  const [retries, setRetries] = useState(0);
  const [renaming, setRenaming] = useState(false);
  const [edited, setEdited] = useState<Names>({});
  // "Fix speakers" needs voice memory, which this platform never has on; the
  // answer is asked for all the same and nothing is offered without it.
  const [, setVoiceMemory] = useState(false);
  const live = useRef(true);
  const player = useRef<PlayerHandle | null>(null);
  const retriesNow = useRef(0);
  const cloudOnly = row.cloud_only === true;

  useEffect(() => {
    live.current = true;
    savedCall<SavedRecord>(row.id).then(
      (r) => {
        if (!live.current) return;
        setRecord(r);
        if (r !== "gone" && r) {
          setEdited({ ...(r.speaker_names ?? {}) });
          setTab(openingTab(r));
        }
      },
      (e) => live.current && setRecordError(failureText(e)),
    );
    if (row.transcript_file)
      void readSavedTranscript(row.id).then((t) => {
        if (live.current && t !== null) setSavedTranscript(t);
      });
    void voiceMemoryEnabled().then((on) => live.current && setVoiceMemory(on === true));
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (!cloudOnly || row.path) return;
    cloudRecordingUrl(row.id).then(
      (url) => live.current && setLink({ url: String(url) }),
      (e) => live.current && setLink({ error: failureText(e) }),
    );
  }, [retries]);

  const loaded = record !== null && record !== "gone" ? record : null;
  const names: Names = loaded?.speaker_names ?? {};
  const shownNames = original ? {} : names;
  const mode = loaded?.mode ?? row.mode;
  const lines = loaded?.transcript ?? [];
  const turns = useMemo(
    () => (loaded ? makeTurns(original ? lines : withoutEchoes(lines), mode, shownNames) : []),
    [loaded, original, lines, mode, shownNames],
  );
  const labels = useMemo(() => (loaded ? otherSideLabels(lines, mode) : []), [loaded, lines, mode]);
  const groups = useMemo(() => labelGroups(labels, names), [labels, names]);
  const questions = askedQuestions(loaded?.answers);
  const shown = visibleTurns(turns, search);
  const query = search.trim();
  const sharable = canShare(row, record === null ? null : record);
  const url = link && "url" in link ? link.url : null;
  const playable = !!row.path || url !== null;
  const inText = useCallback((t: string) => namesInText(t, names), [names]);

  const account: AccountCopy = recordError
    ? "error"
    : record === null
      ? "loading"
      : record === "gone"
        ? "gone"
        : { notes: record.notes, notes_status: record.notes_status, lines: lines.length };
  const issue = savedCallIssue({
    audioReady: row.status === "ready" && !!row.path,
    hasTranscript: savedTranscript !== null || !!row.transcript_file,
    flagged: row.needs_recovery,
    account,
    endedMs: row.started_at_ms + row.duration_secs * 1000,
    nowMs: Date.now(),
  });
  useEffect(() => {
    if (issue) void appLog(`[recovery] offered a transcript from saved audio: ${issue}`);
  }, [issue]);

  const retryLink = useCallback(() => {
    if (retriesNow.current >= 1) return false;
    retriesNow.current = 1;
    // The failed player goes; the new link starts a fresh one.
    setLink(null);
    setRetries(1);
    return true;
  }, []);

  const reveal = () => {
    revealRecording(row.id).catch((e) => live.current && setActionError(`Couldn't show it in ${fileManagerName()}: ${failureText(e)}`));
  };
  const remove = () => {
    setActionError(null);
    deleteRecording(row.id, false).then(
      () => live.current && onDeleted(),
      (e) => live.current && setActionError(`Couldn't delete the recording: ${failureText(e)}`),
    );
  };
  const transcribe = () => {
    setRecovery({ kind: "busy" });
    transcribeSavedCall<string>(row.id).then(
      (text) => {
        if (!live.current) return;
        setSavedTranscript(typeof text === "string" ? text : "");
        setRecovery({ kind: "idle" });
      },
      (e) => {
        if (!live.current) return;
        setRecovery(isCancelled(e) || failureText(e) === "cancelled" ? { kind: "idle" } : { kind: "error", message: failureText(e) });
      },
    );
  };
  const saveNames = () => {
    setActionError(null);
    const chosen = { ...edited };
    renameSavedCallPeople(row.id, chosen).then(
      () => {
        if (!live.current) return;
        setRecord((r) => (r && r !== "gone" ? { ...r, speaker_names: { ...chosen } } : r));
        setRenaming(false);
      },
      (e) => live.current && setActionError(`Couldn't save the names. ${failureText(e)}`),
    );
  };

  const meta = [callDate(row.started_at_ms), durationWords(row.duration_secs)];
  if (row.size_bytes > 0) meta.push(sizeText(row.size_bytes));
  const tabOptions: [Tab, string][] = [
    ["notes", "Notes"],
    ["transcript", loaded ? `Transcript · ${grouped(turns.length)}` : "Transcript"],
    ["questions", loaded ? `Questions · ${grouped(questions.length)}` : "Questions"],
  ];
  const tabName = tabOptions.find(([v]) => v === tab)![1];

  const audio = () => {
    if (playable)
      return (
        <Player
          key={row.path ?? url ?? row.id}
          id={row.id}
          path={row.path}
          url={url}
          lengthSecs={row.duration_secs}
          onTime={(secs) => setCurrent(currentLineAt(turns, secs))}
          retryLink={retryLink}
          handle={player}
        />
      );
    if (cloudOnly)
      return link && "error" in link ? <Note kind="error">{link.error}</Note> : <Note>Loading the audio from your account…</Note>;
    if (row.status === "failed")
      return <Note kind="error">This recording couldn't be saved. The transcript and notes below are still on your account.</Note>;
    if (row.status === "recording") return <Note>This call is still being recorded.</Note>;
    return <Note>Saving the recording — a few seconds…</Note>;
  };

  const panel = () => {
    if (recordError)
      return (
        <Note kind="error">Couldn't load the notes and transcript: {recordError}. Check your connection — the audio above still plays.</Note>
      );
    if (record === null) return <LoadingState label="Loading the notes and transcript…" />;
    if (record === "gone")
      return (
        <Note>
          The notes and transcript for this call are no longer on your account (deleted, or an interview older than 30 days).{" "}
          {cloudOnly ? "The audio is still saved." : `The audio is still on this ${deviceWord()}.`}
        </Note>
      );
    if (tab === "notes") {
      const notes = record.notes ?? "";
      if (notes !== "") return <NotesView text={inText(notes)} />;
      return <p class="dv2-muted">{record.notes_status === "pending" ? "Writing the notes — they appear here in a minute or two." : "No notes for this call."}</p>;
    }
    if (tab === "questions") {
      if (questions.length === 0) return <p class="dv2-muted">You didn't ask anything during this call.</p>;
      return (
        <div class="dv2-questions">
          {questions.map((q, i) => (
            <div key={i} class="dv2-question">
              <h4 class="dv2-question-h" dir="auto">
                {q.question ? inText(q.question) : "Suggested reply"}
              </h4>
              <MarkdownView text={inText(q.text ?? "")} />
            </div>
          ))}
        </div>
      );
    }
    return (
      <div class="dv2-transcript">
        {turns.length > 0 && (
          <div class="dv2-transcript-tools">
            {playable && <span class="dv2-hint">Click a line to hear it.</span>}
            <span class="dv2-transcript-actions">
              {Object.keys(names).length > 0 && (
                <button type="button" class="dv2-link" aria-pressed={original ? "true" : "false"} onClick={() => setOriginal((o) => !o)}>
                  {original ? "Show names" : "Show original"}
                </button>
              )}
              <CopyButton class="btn btn-sm" label="Copy transcript" text={() => transcriptCopyText(turns)} />
            </span>
          </div>
        )}
        {shown.length === 0 ? (
          <p class="dv2-muted">{query !== "" ? `No line mentions “${query}”.` : "Nothing was transcribed."}</p>
        ) : (
          shown.map((t) => {
            const index = turns.indexOf(t);
            const on = index === current;
            return (
              <button
                key={index}
                type="button"
                class={on ? "dv2-line on" : "dv2-line"}
                disabled={!playable}
                aria-label={`${playClock(t.start)} ${t.speaker}`}
                onClick={() => player.current?.seek(t.start)}
              >
                <span class="dv2-line-time">{playClock(t.start)}</span>
                <span class="dv2-line-body">
                  <span class={t.speaker === "You" ? "dv2-line-who you" : "dv2-line-who"}>{t.speaker}</span>
                  <span class="dv2-line-text" dir="auto">
                    {t.text}
                  </span>
                </span>
              </button>
            );
          })
        )}
      </div>
    );
  };

  return (
    <section class="dv2-card dv2-detail" aria-label={title}>
      <div class="dv2-detail-head">
        <div class="dv2-detail-who">
          <span class={`dv2-tag ${familyTag(row.mode)}`}>{familyLabel(row.mode)}</span>
          <h2 class="dv2-detail-title dv2-clamp3" title={title}>
            {title}
          </h2>
          <p class="dv2-muted dv2-detail-meta">
            {meta.join(" · ")}
            {row.cloud === "saved" && " · Saved to your account"}
          </p>
        </div>
        <div class="dv2-detail-actions">
          {sharable && (
            <button type="button" class="btn btn-primary btn-sm" aria-expanded={shareOpen ? "true" : "false"} onClick={() => setShareOpen((o) => !o)}>
              <ShareIcon /> Share
            </button>
          )}
          {!cloudOnly && (
            <button type="button" class="btn btn-sm" disabled={!row.path} onClick={reveal}>
              Show in {fileManagerName()}
            </button>
          )}
          {confirming ? (
            <>
              <button type="button" class="btn btn-danger btn-sm" onClick={remove}>
                Delete for good
              </button>
              <button type="button" class="btn btn-sm" onClick={() => setConfirming(false)}>
                Cancel
              </button>
            </>
          ) : (
            <button type="button" class="btn btn-danger btn-sm" aria-label="Delete recording" onClick={() => setConfirming(true)}>
              Delete
            </button>
          )}
        </div>
      </div>
      {shareOpen && sharable && <SharePanel recordId={row.id} onClose={() => setShareOpen(false)} onShared={onShared} />}
      {confirming && <Note kind="warn">{deleteRecordingWarning(cloudOnly)}</Note>}
      {actionError && (
        <Note kind="error" onDismiss={() => setActionError(null)}>
          {actionError}
        </Note>
      )}
      {audio()}
      {issue && (
        <div class="dv2-recovery" role="group">
          <p>{savedCallIssueText(issue, deviceWord())}</p>
          {recovery.kind === "error" && <p class="dv2-danger-text">{recovery.message}</p>}
          <div class="dv2-calls-actions">
            {recovery.kind === "busy" ? (
              <>
                <button type="button" class="btn btn-dark btn-sm" disabled>
                  Transcribing the saved audio…
                </button>
                <button type="button" class="dv2-link" onClick={() => void cancelSavedTranscription()}>
                  Cancel
                </button>
              </>
            ) : (
              <button type="button" class="btn btn-dark btn-sm" onClick={transcribe}>
                {recovery.kind === "error" ? "Try again" : "Transcribe from saved audio"}
              </button>
            )}
            <span class="dv2-recovery-why">{RECOVERY_EXPLANATION}</span>
          </div>
        </div>
      )}
      {savedTranscript !== null && (
        <div class="dv2-saved-transcript" role="group" aria-label="Transcript from the saved audio">
          <div class="dv2-calls-actions spread">
            <b>Transcript from the saved audio</b>
            <CopyButton class="btn btn-sm" object="transcript" text={savedTranscript} />
          </div>
          <div class="dv2-saved-text dv2-selectable">{savedTranscript}</div>
        </div>
      )}
      {loaded && labels.length > 0 && (
        <div class="dv2-speakers">
          <b>Who's who</b>
          {renaming ? (
            <form
              class="dv2-speakers-form"
              onSubmit={(e) => {
                e.preventDefault();
                saveNames();
              }}
            >
              {labels.map((label) => (
                <label key={label} class="dv2-chip">
                  {label} →
                  <input
                    class="dv2-input dv2-name-field"
                    placeholder="Name"
                    value={edited[label] ?? ""}
                    onInput={(e) => {
                      const v = (e.currentTarget as HTMLInputElement).value;
                      setEdited((n) => ({ ...n, [label]: v }));
                    }}
                  />
                </label>
              ))}
              <button type="submit" class="btn btn-dark btn-sm">
                Save
              </button>
              <button
                type="button"
                class="dv2-link"
                onClick={() => {
                  setEdited({ ...names });
                  setRenaming(false);
                }}
              >
                Cancel
              </button>
            </form>
          ) : (
            <div class="dv2-speakers-row">
              {groups.map((g) =>
                g.labels.length > 1 ? (
                  <span key={g.name} class="dv2-chip" title={g.labels.join(", ")}>
                    <b>{g.name}</b> · {g.labels.length} labels
                  </span>
                ) : (names[g.labels[0]] ?? "").trim() !== "" ? (
                  <span key={g.labels[0]} class="dv2-chip">
                    {g.labels[0]} → <b>{g.name}</b>
                  </span>
                ) : (
                  <span key={g.labels[0]} class="dv2-chip">
                    {g.labels[0]}
                  </span>
                ),
              )}
              <span class="dv2-chip">You</span>
              <button type="button" class="dv2-link" onClick={() => setRenaming(true)}>
                Rename
              </button>
            </div>
          )}
        </div>
      )}
      {loaded && (lines.length > 0 || (loaded.notes ?? "") !== "") && <CallChat id={loaded.id ?? row.id} mode={mode} transform={inText} />}
      <div class="dv2-tabs">
        <SegmentedControl role="tab" label="Call details" value={tab} options={tabOptions} onChange={setTab} />
      </div>
      <div class="dv2-tabpanel" role="tabpanel" aria-label={tabName}>
        {panel()}
      </div>
    </section>
  );
}
