// The editor of the custom words that the home and settings pages share,
// and the accessibility warning of systems that need that permission.
import { useRef, useState } from "preact/hooks";
import { Note } from "./kit";
import { useCustomWords, type AccessibilityWatch } from "./watchers";

export const WORDS_LIMIT = 200;
export const WORD_LENGTH = 60;

// What adding `input` to `list` does: the new list, or the status line.
export function addWords(list: readonly string[], input: string): { words: string[] } | { status: string } | null {
  const pieces = input
    .split(/[,\n\r]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (pieces.length === 0) return null;
  const known = new Set(list.map((w) => w.toLowerCase()));
  const fresh = pieces.filter((p) => !known.has(p.toLowerCase()));
  if (fresh.length === 0) return { status: "Already on the list." };
  if (list.length + fresh.length > WORDS_LIMIT) return { status: "Up to 200 words." };
  return { words: [...list, ...fresh.map((p) => p.slice(0, WORD_LENGTH))] };
}

export function WordsEditor({ inline = false }: { inline?: boolean }) {
  const { words, error, save } = useCustomWords();
  const [input, setInput] = useState("");
  const [status, setStatus] = useState("");
  const [open, setOpen] = useState(!inline);
  const field = useRef<HTMLInputElement>(null);

  const add = (e?: Event) => {
    e?.preventDefault();
    if (!words) return;
    const r = addWords(words, input);
    if (!r) return;
    if ("status" in r) return setStatus(r.status);
    setStatus("");
    setInput("");
    save(r.words);
  };
  const showForm = () => {
    setOpen(true);
    setTimeout(() => field.current?.focus(), 0);
  };

  return (
    <div class={inline ? "dv2-words inline" : "dv2-words"}>
      {/* A list only while it has words: an empty list, or one holding the
          empty text, is no list to assistive technology. */}
      {!words || words.length === 0 ? (
        <div class="dv2-words-list">
          {words && <p class="dv2-muted">No words yet. Add names, products and jargon you say often.</p>}
        </div>
      ) : (
        <div class="dv2-words-list" role="list" aria-label="Your words">
          {words.map((w) => (
            <span class="dv2-chip" role="listitem" key={w}>
              {w}
              <button type="button" aria-label={`Remove ${w}`} title="Remove" onClick={() => save(words.filter((x) => x !== w))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {open ? (
        <form class="dv2-words-form" onSubmit={add}>
          <label class="sr-only" for="dv2-word-input">
            Add a word
          </label>
          <input
            id="dv2-word-input"
            ref={field}
            class="dv2-input"
            placeholder="Add a word"
            maxLength={WORD_LENGTH}
            value={input}
            onInput={(e) => {
              setInput((e.currentTarget as HTMLInputElement).value);
              setStatus("");
            }}
            onKeyDown={(e) => {
              if (inline && e.key === "Escape") {
                setInput("");
                setOpen(false);
              }
            }}
          />
          <button type="submit" class="btn btn-sm" disabled={input.trim() === ""}>
            Add
          </button>
        </form>
      ) : (
        <button type="button" class="btn btn-dashed btn-pill btn-sm" onClick={showForm}>
          + Add word
        </button>
      )}
      <p class="dv2-muted" role="status">
        {status}
      </p>
      {error && <Note kind="error">{error}</Note>}
    </div>
  );
}

export function AccessibilityWarning({ watch }: { watch: AccessibilityWatch }) {
  if (watch.state !== "missing") return null;
  return (
    <Note kind="warn">
      <b>Fn is off.</b> Talvoruna needs Accessibility to hear fn and type your words.{" "}
      <button type="button" class="dv2-link" onClick={watch.open}>
        Open System Settings
      </button>{" "}
      and turn on Talvoruna. Already on?{" "}
      <button type="button" class="dv2-link" onClick={watch.reset} disabled={watch.resetting}>
        {watch.resetting ? "Resetting…" : "Reset and try again"}
      </button>{" "}
      — macOS may be remembering an older copy.
    </Note>
  );
}
