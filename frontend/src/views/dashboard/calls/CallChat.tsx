// The chat about a saved call: questions go to the back-end with the last
// messages, the answer streams into the last message, Stop keeps what came.
// It lives only in the page and starts empty for every call.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { askAboutSavedCall, stopCallChat } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { callFamily } from "../../../calls/callModes";
import { Note } from "../../../ui/dashboard/kit";
import { CHAT_SUGGESTIONS, chatHistory, chatQuestion, chatTitle, QUESTION_LIMIT, type ChatLine } from "./callsLogic";
import { MarkdownView } from "./NotesView";

const TOOLTIP_FROM = 280;
const TOOLTIP_LIMIT = 2000;

export function CallChat({ id, mode, transform }: { id: string; mode: string; transform: (text: string) => string }) {
  const [messages, setMessages] = useState<ChatLine[]>([]);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const asking = useRef(false);
  const end = useRef<HTMLDivElement>(null);
  const title = chatTitle(mode);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      void stopCallChat();
    };
  }, []);
  useLayoutEffect(() => {
    end.current?.scrollIntoView?.({ block: "nearest" });
  }, [messages]);

  const ask = async (text: string) => {
    const question = chatQuestion(text);
    if (question === "" || asking.current) return;
    asking.current = true;
    setError(null);
    setInput("");
    setBusy(true);
    const history = chatHistory(messages, question);
    setMessages([...history, { role: "assistant", content: "" }]);
    try {
      await askAboutSavedCall(id, history, (piece) => {
        if (!live.current) return;
        setMessages((list) => {
          const last = list[list.length - 1];
          return [...list.slice(0, -1), { ...last, content: last.content + piece }];
        });
      });
    } catch (e) {
      if (live.current) setError(failureText(e));
    } finally {
      asking.current = false;
      if (live.current) setBusy(false);
    }
  };

  return (
    <section class="dv2-tile dv2-chat" aria-label={title}>
      <div class="dv2-chat-head">
        <h3 class="dv2-h3">{title}</h3>
        {messages.length > 0 && !busy && (
          <button
            type="button"
            class="dv2-link"
            onClick={() => {
              setMessages([]);
              setError(null);
            }}
          >
            Clear
          </button>
        )}
      </div>
      {messages.length === 0 ? (
        <div class="dv2-chat-suggestions">
          {CHAT_SUGGESTIONS[callFamily(mode)].map((s) => (
            <button key={s} type="button" class="dv2-chip" disabled={busy} onClick={() => void ask(s)}>
              {s}
            </button>
          ))}
        </div>
      ) : (
        <div class="dv2-chat-messages" aria-live="polite">
          {messages.map((m, i) => {
            const last = i === messages.length - 1;
            if (m.role === "user")
              return (
                <div
                  key={i}
                  class="dv2-chat-user dv2-clamp4"
                  dir="auto"
                  title={m.content.length > TOOLTIP_FROM ? m.content.slice(0, TOOLTIP_LIMIT) : undefined}
                >
                  {m.content}
                </div>
              );
            if (m.content !== "")
              return (
                <div key={i} class="dv2-chat-answer">
                  <MarkdownView text={transform(m.content)} />
                </div>
              );
            if (last && busy)
              return (
                <div key={i} class="dv2-muted">
                  Reading the call…
                </div>
              );
            return null;
          })}
          <div ref={end} />
        </div>
      )}
      {error && (
        <Note kind="error" onDismiss={() => setError(null)}>
          {error}
        </Note>
      )}
      <form
        class="dv2-chat-form"
        onSubmit={(e) => {
          e.preventDefault();
          void ask(input);
        }}
      >
        <input
          class="dv2-input"
          aria-label="Your question about this call"
          placeholder="Ask anything about this call…"
          maxLength={QUESTION_LIMIT}
          value={input}
          disabled={busy}
          onInput={(e) => setInput((e.currentTarget as HTMLInputElement).value)}
        />
        {busy ? (
          <button type="button" class="btn" onClick={() => void stopCallChat()}>
            Stop
          </button>
        ) : (
          <button type="submit" class="btn btn-dark" disabled={input.trim() === ""}>
            Send
          </button>
        )}
      </form>
    </section>
  );
}
