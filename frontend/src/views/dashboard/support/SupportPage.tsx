// The help and support page: a message to the support team and the
// requests sent before.
import { useEffect, useState } from "preact/hooks";
import "./support.css";
import { openExternal } from "../../../bridge/api";
import { appVersion } from "../../../bridge/host";
import { loadPlatformInfo } from "../../../bridge/platform";
import { Button } from "../../../ui/components";
import { EmptyState, LoadingState, Note, PageHead } from "../../../ui/dashboard/kit";
import {
  canSend,
  counterText,
  isResolved,
  listSupportRequests,
  messageToSend,
  requestDate,
  sendFailureText,
  sendSupportRequest,
  SUPPORT_EMAIL,
  supportSubject,
  systemText,
  TOPICS,
  type SupportRequest,
  type Topic,
} from "./support";

const isRequest = (r: unknown): r is SupportRequest => r !== null && typeof r === "object" && !Array.isArray(r);

export function SupportPage({ email }: { email: string }) {
  const [topic, setTopic] = useState<Topic>("Bug");
  const [message, setMessage] = useState("");
  const [includeSystem, setIncludeSystem] = useState(true);
  const [system, setSystem] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState<SupportRequest | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [requests, setRequests] = useState<SupportRequest[] | null>(null);
  const [requestsFailed, setRequestsFailed] = useState(false);

  useEffect(() => {
    let live = true;
    const version = appVersion().catch(() => "");
    Promise.all([version, loadPlatformInfo()]).then(([v, info]) => live && setSystem(systemText(v ?? "", info.os)));
    listSupportRequests().then(
      (list) => live && setRequests(Array.isArray(list) ? list.filter(isRequest) : []),
      () => {
        if (!live) return;
        setRequestsFailed(true);
        setRequests([]);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const subject = supportSubject(topic, message);
  const counter = counterText(message.length);
  const sendable = canSend(message, sending);

  const send = async (e: Event) => {
    e.preventDefault();
    if (!sendable) return;
    setSending(true);
    setError(null);
    try {
      const text = messageToSend(message, includeSystem, system);
      const reply = await sendSupportRequest(subject, text);
      // A reply without the request still counts as sent: show what went.
      const created = isRequest(reply) ? reply : { id: `sent-${Date.now()}`, subject, message: text, status: "", created_at: new Date().toISOString() };
      setSent(created);
      setMessage("");
      setTopic("Bug");
      setRequests((list) => [created, ...(list ?? [])]);
    } catch (err) {
      setError(sendFailureText(err));
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="dv2-page narrow dv2-support" data-page="support">
      <PageHead title="Help & support" subtitle="Tell us what's wrong or what you'd like. A real person reads every message." />
      <section class="dv2-card" aria-labelledby="sup-heading">
        {sent ? (
          <div role="status" aria-live="polite" class="dv2-support-sent">
            <span class="dv2-tag green">Sent</span>
            <h2 id="sup-heading" class="dv2-h2">
              Thanks — we'll reply to your email.
            </h2>
            <p class="dv2-sub">
              We got “<span class="dv2-selectable">{sent.subject}</span>”. Our reply goes to{" "}
              <b class="dv2-selectable">{email}</b>.
            </p>
            <div>
              <Button onClick={() => setSent(null)}>Send another message</Button>
            </div>
          </div>
        ) : (
          <form class="dv2-support-form" noValidate onSubmit={send}>
            <div>
              <h2 id="sup-heading" class="dv2-h2">
                Contact support
              </h2>
              <p class="dv2-sub">
                We reply by email. You can also write to <span class="dv2-selectable dv2-support-address">{SUPPORT_EMAIL}</span>{" "}
                <button type="button" class="dv2-link" onClick={() => void openExternal(`mailto:${SUPPORT_EMAIL}`).catch(() => {})}>
                  Open in Mail
                </button>
              </p>
            </div>
            {error && (
              <Note kind="error" onDismiss={() => setError(null)}>
                {error}
              </Note>
            )}
            <div class="dv2-grid2">
              <label class="dv2-support-field">
                <span>Topic</span>
                <select
                  id="sup-topic"
                  class="dv2-select"
                  value={topic}
                  onChange={(e) => setTopic((e.currentTarget as HTMLSelectElement).value as Topic)}
                >
                  {TOPICS.map((t) => (
                    <option key={t} value={t}>
                      {t}
                    </option>
                  ))}
                </select>
              </label>
              <label class="dv2-support-field">
                <span>We'll reply to</span>
                <input id="sup-email" type="email" class="dv2-input dv2-support-email" readOnly aria-readonly="true" value={email} />
              </label>
            </div>
            <label class="dv2-support-field">
              <span>Message</span>
              <textarea
                id="sup-message"
                class="dv2-input dv2-support-message"
                rows={7}
                value={message}
                placeholder={
                  topic === "Feature idea"
                    ? "What would you like Talvoruna to do, and when would you use it?"
                    : "What were you doing, what happened, and what did you expect?"
                }
                aria-describedby="sup-count"
                aria-invalid={counter?.over ? "true" : undefined}
                onInput={(e) => setMessage((e.currentTarget as HTMLTextAreaElement).value)}
              />
            </label>
            {counter && (
              <div id="sup-count" class={`dv2-support-count${counter.over ? " over" : ""}`}>
                {counter.text}
              </div>
            )}
            <label class="dv2-support-check">
              <input type="checkbox" checked={includeSystem} onChange={(e) => setIncludeSystem((e.currentTarget as HTMLInputElement).checked)} />
              <span>
                Include the app version and system
                <span class="dv2-support-system">{system || "Talvoruna desktop"}</span>
              </span>
            </label>
            <div>
              <Button type="submit" variant="primary" disabled={!sendable}>
                {sending ? "Sending…" : "Send message"}
              </Button>
            </div>
          </form>
        )}
      </section>
      <section class="dv2-card" aria-labelledby="sup-requests">
        <h2 id="sup-requests" class="dv2-h2">
          Your requests
        </h2>
        {requestsFailed && <Note kind="error">Couldn't load your earlier requests. Open Help & support again to retry.</Note>}
        {requests === null ? (
          <LoadingState label="Loading your requests…" />
        ) : requests.length === 0 ? (
          !requestsFailed && <EmptyState title="Nothing sent yet">Messages you send show up here. Replies come to your email.</EmptyState>
        ) : (
          <div class="dv2-support-list">
            {requests.map((r) => (
              <details key={r.id} class="dv2-support-request">
                <summary>
                  <span class="dv2-support-summary">
                    <span class="dv2-ellipsis">{r.subject}</span>
                    <span class="dv2-support-date">{requestDate(r.created_at)}</span>
                  </span>
                  <span class={isResolved(r.status) ? "dv2-tag green" : "dv2-tag"}>{isResolved(r.status) ? "Resolved" : "Received"}</span>
                </summary>
                <p class="dv2-support-text dv2-selectable">{r.message}</p>
              </details>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
