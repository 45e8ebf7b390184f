// The journal's pieces that the home page's journal card shares: the
// composer, the page title field, the paper date and the sync status tag,
// and the two watchers over the journal store.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../../bridge/host";
import { failureText } from "../../../bridge/failures";
import { deviceWord } from "../../../bridge/platform";
import { SITE_BASE } from "../../../bridge/service";
import { Icons } from "../../../ui/Icons";
import { journalStore, type JournalPage, type JournalStatus, type JournalStore } from "./journalStore";

export function useJournalPages(store: JournalStore = journalStore()): { pages: JournalPage[] | null; error: string | null } {
  const [state, setState] = useState<{ pages: JournalPage[] | null; error: string | null }>({ pages: null, error: null });
  useEffect(() => {
    const read = () => {
      try {
        setState({ pages: store.list(), error: null });
      } catch (e) {
        setState((s) => ({ pages: s.pages, error: failureText(e) }));
      }
    };
    const drop = store.subscribe(read);
    read();
    return drop;
  }, [store]);
  return state;
}

export function useJournalStatus(store: JournalStore = journalStore()): JournalStatus {
  const [status, setStatus] = useState(() => store.status());
  useEffect(() => {
    const drop = store.subscribe(() => setStatus(store.status()));
    setStatus(store.status());
    return drop;
  }, [store]);
  return status;
}

const siteDomain = () => new URL(SITE_BASE).host;
const waiting = (n: number) => (n === 1 ? "1 change waiting" : `${n} changes waiting`);

// The tag's look, text and tooltip for a status.
export function syncTag(s: JournalStatus, pc = deviceWord()): { look: "green" | "amber" | "neutral"; text: string; tip: string } {
  switch (s.state) {
    case "saved":
      if (s.rejected > 0)
        return {
          look: "amber",
          text: s.rejected === 1 ? `1 change only on this ${pc}` : `${s.rejected} changes only on this ${pc}`,
          tip: `Some changes couldn't be saved to your account. They're kept on this ${pc}.`,
        };
      return { look: "green", text: "Saved to your account", tip: `The same journal on ${siteDomain()} and on every computer you sign in to` };
    case "saving":
      return { look: "neutral", text: s.pending > 0 ? "Saving to your account…" : "Syncing…", tip: "Sending your latest changes to your account" };
    case "offline":
      return {
        look: "amber",
        text: s.pending > 0 ? `Offline · ${waiting(s.pending)}` : "Offline",
        tip: `You're offline. Changes are kept on this ${pc} and go to your account when you're back online.`,
      };
    case "error":
      return {
        look: "amber",
        text: s.pending > 0 ? `Not saved yet · ${waiting(s.pending)}` : "Can't reach Talvoruna · retrying",
        tip: `Talvoruna couldn't be reached. Changes are kept on this ${pc} and sent when it can.`,
      };
    case "signed-out":
      return {
        look: "amber",
        text: s.pending > 0 ? `Signed out · ${waiting(s.pending)}` : `Signed out · on this ${pc}`,
        tip: `Changes are kept on this ${pc} and go to your account when you sign in again.`,
      };
  }
}

export function SyncStatusTag({ store }: { store?: JournalStore }) {
  const tag = syncTag(useJournalStatus(store));
  if (tag.look === "green") {
    return (
      <span class="dv2-pill-ok dv2-sync-ok" title={tag.tip}>
        <Icons.Check colour="currentColor" />
        {tag.text}
      </span>
    );
  }
  return (
    <span class={tag.look === "amber" ? "dv2-tag amber" : "dv2-tag"} title={tag.tip} aria-live="polite">
      {tag.text}
    </span>
  );
}

export function PaperDate({ text, icon = true }: { text: string; icon?: boolean }) {
  return (
    <span class="dv2-paper-date">
      {icon && (
        <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" aria-hidden="true">
          <rect x="3" y="5" width="18" height="16" rx="2" />
          <path d="M3 10h18M8 3v4M16 3v4" />
        </svg>
      )}
      {text}
    </span>
  );
}

export function PageTitleField({ value, onSave, large = false }: { value: string; onSave: (title: string) => void; large?: boolean }) {
  const [typed, setTyped] = useState(value);
  const skipSave = useRef(false);
  useEffect(() => setTyped(value), [value]);
  const leave = () => {
    if (skipSave.current) {
      skipSave.current = false;
      return;
    }
    if (typed.trim() === value.trim()) return;
    try {
      onSave(typed);
    } catch {
      setTyped(value);
    }
  };
  return (
    <span class="dv2-title-field">
      <input
        class={large ? "dv2-title-input lg" : "dv2-title-input"}
        aria-label="Page title"
        placeholder="Untitled"
        maxLength={120}
        value={typed}
        onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
        onBlur={leave}
        onKeyDown={(e) => {
          const input = e.currentTarget as HTMLInputElement;
          if (e.key === "Enter") input.blur();
          if (e.key === "Escape") {
            skipSave.current = true;
            setTyped(value);
            input.value = value;
            input.blur();
          }
        }}
      />
      <span title="Title can be edited" class="dv2-title-pencil">
        <svg width={large ? 16 : 14} height={large ? 16 : 14} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
          <path d="M4 20h4L19 9l-4-4L4 16z" />
        </svg>
      </span>
    </span>
  );
}

type Mode = "idle" | "recording" | "writing";
const clock = (s: number) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;

export function JournalComposer({
  onAdd,
  label = "Add to your journal",
  autoStart = false,
  goTo,
}: {
  onAdd: (text: string) => void | Promise<void>;
  label?: string;
  autoStart?: boolean;
  goTo?: () => void;
}) {
  const [text, setText] = useState("");
  const [mode, setMode] = useState<Mode>("idle");
  const [seconds, setSeconds] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const modeRef = useRef<Mode>("idle");
  modeRef.current = mode;

  const add = async (t: string = text): Promise<void> => {
    const trimmed = t.trim();
    if (trimmed === "") return;
    try {
      await onAdd(trimmed);
      setText("");
      setError(null);
    } catch (e) {
      setError(`Couldn't save that: ${failureText(e)}`);
    }
  };
  const start = async () => {
    if (goTo) return goTo();
    setError(null);
    try {
      await invoke("start_recording_cmd");
      setSeconds(0);
      setMode("recording");
    } catch (e) {
      setError(`Couldn't start recording: ${failureText(e)}`);
    }
  };
  const stop = async () => {
    setMode("writing");
    try {
      const heard = String((await invoke("stop_and_transcribe_cmd")) ?? "").trim();
      if (heard !== "") await add(heard);
      else setError("Nothing was heard. Try again a little closer to the mic.");
    } catch (e) {
      setError(`Couldn't write that down: ${failureText(e)}`);
    }
    setMode("idle");
  };

  useEffect(() => {
    if (autoStart) void start();
  }, [autoStart]);
  useEffect(() => {
    if (mode !== "recording") return;
    const tick = setInterval(() => setSeconds((s) => s + 1), 1000);
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Enter" && e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      if (modeRef.current === "recording") void stop();
    };
    window.addEventListener("keydown", key, true);
    return () => {
      clearInterval(tick);
      window.removeEventListener("keydown", key, true);
    };
  }, [mode]);

  const recording = mode === "recording";
  return (
    <div>
      <div class={recording ? "dv2-composer focused" : "dv2-composer"}>
        <button
          type="button"
          class={recording ? "dv2-composer-mic recording" : "dv2-composer-mic"}
          aria-label={recording ? "Stop and add to your journal" : "Talk about your day"}
          title={recording ? "Stop and add it" : "Talk about your day"}
          disabled={mode === "writing"}
          onClick={() => void (recording ? stop() : mode === "idle" ? start() : undefined)}
        >
          {recording ? <span class="dv2-composer-square" aria-hidden="true" /> : <Icons.Mic size={16} />}
        </button>
        {mode === "idle" ? (
          <>
            <label class="sr-only" for="dv2-composer-text">
              {label}
            </label>
            <input
              id="dv2-composer-text"
              class="dv2-composer-input"
              placeholder={goTo ? "Tap the mic and talk about your day…" : "Tap the mic and talk, or type and press Return"}
              value={text}
              onFocus={() => goTo?.()}
              onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                  e.preventDefault();
                  void add();
                }
              }}
            />
            {text.trim() !== "" && (
              <button type="button" class="btn btn-sm btn-primary" onClick={() => void add()}>
                Add
              </button>
            )}
          </>
        ) : (
          <span class="dv2-composer-status" role="status" aria-live="polite">
            {recording ? (
              <>
                Listening… <b>{clock(seconds)}</b> — tap the square or press Return when you're done
              </>
            ) : (
              "Writing it down…"
            )}
          </span>
        )}
      </div>
      {error && (
        <p class="dv2-composer-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
