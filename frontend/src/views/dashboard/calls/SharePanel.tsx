// The share panel of a saved call: whether it is shared, the link with its
// copy button and the people who opened it, making the link and ending it.
import { useEffect, useRef, useState } from "preact/hooks";
import { linkForDisplay, openedLabel, personInitials, shareErrorText, speakerColour } from "../../../calls/savedCalls";
import { SITE_BASE } from "../../../bridge/service";
import { COPY_RESET_MS, copyText, Note, SwapLabel } from "../../../ui/dashboard/kit";
import { createShare, loadShare, stopShare, type Share } from "./share";

type Action = "load" | "create" | "stop";

const siteDomain = () => {
  try {
    return new URL(SITE_BASE).host;
  } catch {
    return SITE_BASE;
  }
};

export function SharePanel({ recordId, onClose, onShared }: { recordId: string; onClose: () => void; onShared: (on: boolean) => void }) {
  const [share, setShare] = useState<Share | null | undefined>(undefined);
  const [busy, setBusy] = useState<Action | null>("load");
  const [error, setError] = useState<{ action: Action; text: string } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  const live = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const panel = useRef<HTMLDivElement>(null);

  // One request at a time; its answer is dropped once the panel is gone.
  const run = <T,>(action: Action, request: () => Promise<T>, done: (value: T) => void) => {
    setBusy(action);
    setError(null);
    request().then(
      (value) => {
        if (!live.current) return;
        done(value);
        setBusy(null);
      },
      (e) => {
        if (!live.current) return;
        setError({ action, text: shareErrorText(e, action) });
        setBusy(null);
      },
    );
  };
  const shown = (s: Share | null) => {
    setShare(s);
    onShared(s !== null);
  };
  const load = () => run("load", () => loadShare(recordId), shown);
  useEffect(() => {
    live.current = true;
    panel.current?.focus();
    load();
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const create = () => run("create", () => createShare(recordId), shown);
  const stop = () =>
    run(
      "stop",
      () => stopShare(recordId),
      () => {
        setShare(null);
        setConfirming(false);
        if (timer.current) clearTimeout(timer.current);
        setCopy("idle");
        onShared(false);
      },
    );
  const copyLink = async () => {
    if (!share) return;
    const ok = await copyText(share.url);
    if (!live.current) return;
    setCopy(ok ? "done" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopy("idle"), COPY_RESET_MS);
  };

  return (
    <div
      ref={panel}
      class="dv2-share"
      role="dialog"
      aria-label="Share this meeting"
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          e.preventDefault();
          onClose();
        }
      }}
    >
      <div class="dv2-share-head">
        <h3 class="dv2-share-title">Share this meeting</h3>
        <button type="button" class="dv2-share-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <ul class="dv2-share-what" aria-label="What's shared">
        <li>
          <span aria-hidden="true">✓</span> Notes
        </li>
        <li>
          <span aria-hidden="true">✓</span> Transcript, with speaker names
        </li>
        <li class="off">
          <span aria-hidden="true">✕</span> Your questions and answers stay private
        </li>
        <li class="off">
          <span aria-hidden="true">✕</span> The recording stays on your computer
        </li>
      </ul>
      {error && (
        <Note kind="error">
          {error.text}
          {error.action === "load" && (
            <>
              {" "}
              <button type="button" class="dv2-link" onClick={load}>
                Try again
              </button>
            </>
          )}
        </Note>
      )}
      {share === undefined ? (
        busy === "load" && (
          <div class="dv2-loading" role="status" aria-live="polite">
            <span class="dv2-spinner" aria-hidden="true" />
            Checking…
          </div>
        )
      ) : share === null ? (
        <div class="dv2-share-none">
          <button type="button" class="btn btn-dark dv2-share-create" disabled={busy !== null} onClick={create}>
            {busy === "create" ? "Creating the link…" : "Create link"}
          </button>
          <p class="dv2-share-small">
            People read it on <span class="dv2-share-domain">{siteDomain()}</span>. Their copy of the notes is written without your
            questions. You can stop sharing any time.
          </p>
        </div>
      ) : (
        <div class="dv2-share-on">
          <div class="dv2-share-row">
            <label class="sr-only" for={`sharelink-${recordId}`}>
              Share link
            </label>
            <input
              id={`sharelink-${recordId}`}
              class="dv2-input dv2-share-link"
              readOnly
              value={linkForDisplay(share.url)}
              onFocus={(e) => (e.currentTarget as HTMLInputElement).select()}
            />
            <button type="button" class="btn btn-primary" aria-live="polite" onClick={() => void copyLink()}>
              {copy === "failed" ? "Couldn't copy" : <SwapLabel first="Copy link" second="Copied" showSecond={copy === "done"} />}
            </button>
          </div>
          <p class="dv2-share-small">Anyone with the link can read it after signing in to Talvoruna. It's free and they don't need the app.</p>
          <div class="dv2-share-people">
            <div class="dv2-share-label">People with access</div>
            {share.members.length === 0 ? (
              <p class="dv2-share-small">No one has opened it yet.</p>
            ) : (
              share.members.map((m, i) => (
                <div key={i} class="dv2-share-member">
                  <span class="dv2-share-badge" style={{ background: speakerColour(m.name) }} aria-hidden="true">
                    {personInitials(m.name)}
                  </span>
                  <span class="dv2-ellipsis dv2-share-name" title={m.name}>
                    {m.name}
                  </span>
                  <span class="dv2-share-small">{openedLabel(m.first_opened_at)}</span>
                </div>
              ))
            )}
          </div>
          {confirming ? (
            <Note kind="warn">
              <div role="group" aria-label="Stop sharing?">
                <p>
                  The link stops working, and the meeting disappears for everyone you shared it with. Sharing again makes a new link.
                </p>
                <div class="dv2-calls-actions">
                  <button type="button" class="btn btn-danger btn-sm" disabled={busy !== null} onClick={stop}>
                    {busy === "stop" ? "Stopping…" : "Stop sharing"}
                  </button>
                  <button type="button" class="btn btn-sm" disabled={busy === "stop"} onClick={() => setConfirming(false)}>
                    Keep sharing
                  </button>
                </div>
              </div>
            </Note>
          ) : (
            <button type="button" class="dv2-link danger" onClick={() => setConfirming(true)}>
              Stop sharing
            </button>
          )}
        </div>
      )}
    </div>
  );
}
