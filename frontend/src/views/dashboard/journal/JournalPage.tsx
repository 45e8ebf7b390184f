// The journal page: the user's days at the left, the chosen page on paper
// at the right with its entries and a composer to talk or type a new one.
import { useEffect, useMemo, useState } from "preact/hooks";
import { failureText } from "../../../bridge/failures";
import { deviceWord, keyLabels } from "../../../bridge/platform";
import { SITE_BASE } from "../../../bridge/service";
import { clockTime, longDateUpper } from "../../../calls/format";
import { Button } from "../../../ui/components";
import { DateFilterBar, Pager, useDateFilter } from "../../../ui/dashboard/dateFilter";
import { EmptyState, LoadingState, Note, PageHead, SearchField } from "../../../ui/dashboard/kit";
import { Icons } from "../../../ui/Icons";
import { JournalComposer, PageTitleField, PaperDate, SyncStatusTag, useJournalPages, useJournalStatus } from "./JournalParts";
import { journalStore, type JournalPage as Page, type JournalStore } from "./journalStore";

export const AUTOSTART_KEY = "tvr.journal.autostart";
export const JOURNAL_PAGE_SIZE = 12;

// Asked once by the page: the home card's request to start recording.
export function takeAutostart(): boolean {
  try {
    const set = sessionStorage.getItem(AUTOSTART_KEY) === "1";
    sessionStorage.removeItem(AUTOSTART_KEY);
    return set;
  } catch {
    return false;
  }
}

export function matchesQuery(page: Page, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return page.title.toLowerCase().includes(q) || page.entries.some((e) => e.text.toLowerCase().includes(q));
}

const pageDay = (p: Page) => p.day;

export function rejectedNote(n: number, pc: string): string {
  const one = n === 1;
  return `${one ? "One change" : `${n} changes`} couldn't be saved to your account (too long, or the page is full), so ${one ? "it's" : "they're"} kept on this ${pc} only. Edit or shorten ${one ? "it" : "them"}, or start a new page.`;
}

export function JournalPage({ store = journalStore() }: { store?: JournalStore }) {
  const { pages, error: loadError } = useJournalPages(store);
  const status = useJournalStatus(store);
  const [selected, setSelected] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [autostart] = useState(takeAutostart);
  const pc = deviceWord();
  const key = keyLabels().dictate;

  useEffect(() => {
    store.refresh().catch(() => {});
  }, [store]);

  const matching = useMemo(() => (pages ?? []).filter((p) => matchesQuery(p, query)), [pages, query]);
  const filter = useDateFilter(matching, pageDay, JOURNAL_PAGE_SIZE, query);
  const shown = (selected !== null ? pages?.find((p) => p.id === selected) : undefined) ?? filter.shown[0] ?? null;

  const act = (what: string, fn: () => void) => {
    setActionError(null);
    try {
      fn();
    } catch (e) {
      setActionError(`Couldn't ${what}: ${failureText(e)}`);
    }
  };
  const newPage = () =>
    act("start a new page", () => {
      const p = store.create();
      setQuery("");
      setSelected(p.id);
    });
  const deletePage = () =>
    act("delete the page", () => {
      if (shown) store.deletePage(shown.id);
      setSelected(null);
      setConfirming(false);
    });
  const addEntry = (text: string) => {
    const target = selected !== null && shown ? shown.id : store.today().id;
    store.addEntry(target, text);
    setSelected(target);
  };

  const domain = new URL(SITE_BASE).host;
  return (
    <div class="dv2-page journal" data-page="journal">
      <PageHead
        title="Journal"
        subtitle={
          <span class="dv2-journal-sub">
            <Icons.Lock size={13} colour="currentColor" />
            Saved to your account and private to you. The same journal on {domain} and on every computer you sign in to.
          </span>
        }
        actions={
          <>
            <SearchField id="jsearch" label="Search your journal" placeholder="Search your journal…" width={240} value={query} onChange={setQuery} />
            <Button variant="primary" onClick={newPage}>
              New page
            </Button>
          </>
        }
      />
      {loadError && <Note kind="error">Couldn't open your journal: {loadError}</Note>}
      {status.state === "signed-out" && status.pending > 0 && (
        <Note kind="warn">You're signed out. Your latest changes are kept on this {pc} and go to your account when you sign in again.</Note>
      )}
      {status.rejected > 0 && <Note kind="warn">{rejectedNote(status.rejected, pc)}</Note>}
      {actionError && (
        <Note kind="error" onDismiss={() => setActionError(null)}>
          {actionError}
        </Note>
      )}
      {pages === null && !loadError ? (
        <LoadingState label="Opening your journal…" />
      ) : (
        <div class="dv2-journal-cols">
          <section class="dv2-card list dv2-journal-days" aria-label="Your days">
            {(pages?.length ?? 0) > 0 && <DateFilterBar view={filter} prefix="jour" compact />}
            {filter.total === 0 ? (
              filter.filtering && matching.length > 0 ? (
                <EmptyState title="No pages on those dates">
                  <button type="button" class="dv2-link" onClick={filter.clear}>
                    Show all time
                  </button>
                </EmptyState>
              ) : query.trim() !== "" ? (
                <EmptyState title={`Nothing mentions “${query.trim()}”`} />
              ) : (
                <EmptyState title="No pages yet">
                  Click the dark bar, hold <b>{key}</b> and talk about your day.
                </EmptyState>
              )
            ) : (
              <div class="dv2-journal-list">
                {filter.shown.map((p) => {
                  const on = shown?.id === p.id;
                  return (
                    <button
                      key={p.id}
                      type="button"
                      class={on ? "dv2-pick dv2-journal-pick on" : "dv2-pick dv2-journal-pick"}
                      aria-pressed={on ? "true" : "false"}
                      onClick={() => {
                        setSelected(p.id);
                        setConfirming(false);
                      }}
                    >
                      <PaperDate text={p.day ? longDateUpper(p.day) : ""} icon={false} />
                      <span class="dv2-journal-title dv2-clamp2" title={p.title || undefined}>
                        {p.title || "Untitled"}
                      </span>
                      <span class="dv2-journal-first dv2-ellipsis">{p.entries[0]?.text ?? "Empty page"}</span>
                    </button>
                  );
                })}
              </div>
            )}
            <Pager view={filter} noun="Journal" />
          </section>
          <section class="dv2-paper page" aria-label="Journal page">
            <div class="dv2-paper-top">
              <PaperDate text={longDateUpper(shown?.day || Date.now())} />
              <SyncStatusTag store={store} />
              <span class="dv2-paper-actions">
                {shown &&
                  (confirming ? (
                    <>
                      <Button variant="danger" size="sm" onClick={deletePage}>
                        Delete page
                      </Button>
                      <Button size="sm" onClick={() => setConfirming(false)}>
                        Cancel
                      </Button>
                    </>
                  ) : (
                    <button type="button" class="dv2-link" onClick={() => setConfirming(true)}>
                      Delete…
                    </button>
                  ))}
              </span>
            </div>
            <div class="dv2-paper-title">
              {shown ? (
                <PageTitleField large value={shown.title} onSave={(t) => store.rename(shown.id, t)} />
              ) : (
                <span class="dv2-paper-today">Today</span>
              )}
            </div>
            <div class="dv2-paper-body dv2-selectable">
              {!shown || shown.entries.length === 0 ? (
                <p class="dv2-paper-empty">Nothing written yet. Click the bar below, hold {key}, and say how your day went.</p>
              ) : (
                shown.entries.map((e) => {
                  const time = clockTime(e.at);
                  return (
                    <div class="dv2-journal-entry" key={e.id}>
                      <p class="dv2-journal-text lg" dir="auto">
                        {e.text}
                      </p>
                      <span class="dv2-journal-meta">
                        {time}
                        <button
                          type="button"
                          class="dv2-link muted"
                          aria-label={`Delete the ${time} entry`}
                          onClick={() => act("delete the entry", () => store.deleteEntry(shown.id, e.id))}
                        >
                          Delete
                        </button>
                      </span>
                    </div>
                  );
                })
              )}
            </div>
            <JournalComposer onAdd={addEntry} autoStart={autostart} />
          </section>
        </div>
      )}
    </div>
  );
}
