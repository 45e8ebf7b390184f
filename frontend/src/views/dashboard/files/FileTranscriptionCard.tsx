// The card that turns a dropped or chosen audio or video file into text.
import { useEffect, useState } from "preact/hooks";
import { saveTranscriptTxt } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { onFileDrop, type Unlisten } from "../../../bridge/host";
import { Button } from "../../../ui/components";
import { CopyButton, UploadName } from "../../../ui/dashboard/kit";
import {
  cancelTranscription,
  chooseFile,
  dismissUpload,
  progressFraction,
  subscribeUpload,
  transcribeFile,
  transcribingText,
  transcriptParagraphs,
  uploadLabelParts,
  uploadState,
  type FileTranscriptionResult,
  type UploadState,
} from "./fileTranscription";
import "./fileCard.css";

export function useUploadState(): UploadState {
  const [s, setS] = useState(uploadState);
  useEffect(() => {
    setS(uploadState());
    return subscribeUpload(() => setS(uploadState()));
  }, []);
  return s;
}

// The window's file drag-and-drop notices while the card is mounted. Only
// an idle card lights up or takes a drop; the first path is transcribed.
function useFileDrop(setOver: (on: boolean) => void) {
  useEffect(() => {
    let gone = false;
    const drops: Unlisten[] = [];
    const idle = () => uploadState().kind === "idle";
    const on = (kind: "enter" | "over" | "leave" | "drop", handler: (paths: string[]) => void) =>
      onFileDrop(kind, (d) => handler(Array.isArray(d?.paths) ? d.paths : [])).then(
        (u) => (gone ? u() : drops.push(u)),
        () => {},
      );
    void on("enter", () => setOver(idle()));
    void on("over", () => setOver(idle()));
    void on("leave", () => setOver(false));
    void on("drop", (paths) => {
      setOver(false);
      if (idle() && paths.length > 0) void transcribeFile(paths[0]);
    });
    return () => {
      gone = true;
      drops.forEach((u) => u());
    };
  }, [setOver]);
}

const UploadIcon = () => (
  <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    <path d="M12 16V4M7 9l5-5 5 5M4 20h16" />
  </svg>
);
const WaveIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" aria-hidden="true">
    <path d="M4 10v4M8 6v12M12 9v6M16 4v16M20 10v4" />
  </svg>
);
const CheckIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="var(--tvr-green-ink)" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    <path d="M20 6 9 17l-5-5" />
  </svg>
);
const CloseIcon = () => (
  <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" aria-hidden="true">
    <path d="M6 6l12 12M18 6 6 18" />
  </svg>
);

export function ProgressBar({ sent, total }: { sent: number; total: number }) {
  const fraction = progressFraction(sent, total);
  if (fraction === null)
    return (
      // Keyed apart from the filled bar, so the sliding part's width never
      // shrinks into the filled part's by transition.
      <div key="sliding" class="dv2-progress indeterminate" role="progressbar" aria-label="Transcribing" aria-valuemin={0} aria-valuemax={100}>
        <div class="dv2-progress-fill" />
      </div>
    );
  const value = Math.round(fraction * 100);
  return (
    <div key="filled" class="dv2-progress" role="progressbar" aria-label="Sending the file" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
      <div class="dv2-progress-fill" style={{ width: `${Math.max(4, fraction * 100)}%` }} />
    </div>
  );
}

function Done({ result, onOpenHistory }: { result: FileTranscriptionResult; onOpenHistory: () => void }) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const [name, ending] = uploadLabelParts(result.file_name, result.duration_secs);
  const download = () => {
    setSaveError(null);
    saveTranscriptTxt(result.file_name, result.text).then(
      () => {},
      (e) => setSaveError(failureText(e)),
    );
  };
  return (
    <div class="dv2-upload-done">
      <div class="dv2-upload-head">
        <CheckIcon />
        <UploadName name={name} ending={ending} />
        <span class="dv2-upload-actions">
          <CopyButton text={result.text} object="the transcript" class="btn btn-dark btn-sm" />
          <Button size="sm" onClick={download}>
            Download .txt
          </Button>
          <button type="button" class="dv2-close" aria-label="Close" onClick={dismissUpload}>
            <CloseIcon />
          </button>
        </span>
      </div>
      <div class="dv2-transcript dv2-selectable" tabIndex={0} aria-label="Transcript">
        {transcriptParagraphs(result.text).map((p, i) => (
          <p key={i}>{p}</p>
        ))}
      </div>
      {saveError && (
        <div class="dv2-upload-error" role="alert">
          {saveError}
        </div>
      )}
      <div class="dv2-upload-foot">
        {result.id ? (
          <>
            <span>Saved to History with your other transcriptions.</span>
            <button type="button" class="dv2-link" onClick={onOpenHistory}>
              Open in History →
            </button>
          </>
        ) : (
          <span>Couldn't save it to History. Copy it or download it before closing.</span>
        )}
      </div>
    </div>
  );
}

export function FileTranscriptionCard({ onOpenHistory }: { onOpenHistory: () => void }) {
  const s = useUploadState();
  const [over, setOver] = useState(false);
  useFileDrop(setOver);

  if (s.kind === "working")
    return (
      <div class="dv2-card dv2-upload-row" aria-live="polite">
        <div class="dv2-upload-line">
          <span class="dv2-upload-icon" aria-hidden="true">
            <WaveIcon />
          </span>
          <div class="dv2-upload-text">
            <div class="dv2-upload-file" title={s.name}>
              {s.name}
            </div>
            <div class="dv2-upload-status">{transcribingText()}</div>
          </div>
          <Button size="sm" onClick={() => void cancelTranscription()}>
            Cancel
          </Button>
        </div>
        <ProgressBar sent={s.sent} total={s.total} />
        <div class="dv2-upload-keep">Keep Talvoruna open until it's done.</div>
      </div>
    );
  if (s.kind === "done")
    return (
      <div class="dv2-card">
        <Done result={s.result} onOpenHistory={onOpenHistory} />
      </div>
    );
  return (
    <div class={over ? "dv2-card dv2-drop over" : "dv2-card dv2-drop"}>
      <span class="dv2-drop-icon">
        <UploadIcon />
      </span>
      <div class="dv2-drop-text">
        <div class="dv2-drop-title">{over ? "Drop it to transcribe" : "Or transcribe a recording you already have"}</div>
        <div class="dv2-drop-line">Drop an audio or video file here. MP3, M4A, WAV, MP4 and more, up to 1 GB.</div>
      </div>
      <Button variant="dark" onClick={() => void chooseFile()}>
        Choose file
      </Button>
      {s.error !== null && (
        <div class="dv2-upload-error dv2-drop-error" role="alert">
          <span>{s.error}</span>
          <button type="button" class="dv2-link" onClick={dismissUpload}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}
