// The history page: everything dictated or transcribed from files, newest
// first, grouped by day, 25 to a page; search, a date filter, copy, delete
// one entry or clear them all.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { clearHistory, deleteHistoryEntry, searchHistory, syncHistoryNow } from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { deviceWord, keyPhrases } from "../../../bridge/platform";
import { clockTime, countText, durationWords, wordCount } from "../../../calls/format";
import { Button } from "../../../ui/components";
import { DateFilterBar, Pager, useDateFilter } from "../../../ui/dashboard/dateFilter";
import { CopyButton, EmptyState, LoadingState, Note, PageHead, SearchField, UploadName } from "../../../ui/dashboard/kit";
import { ClampedText, collapseRow } from "../../../ui/dashboard/rows";
import { useHistoryWatcher, useSettingsWatcher, type HistoryEntry } from "../../../ui/dashboard/watchers";
import { markTextPainted } from "../../../ui/paintMark";
import { isUpload, uploadLabelParts } from "../files/fileTranscription";
import { clearWarning, dayGroups, entryTime, HISTORY_PAGE_SIZE, historyFigures, historySubtitle, localMatches, newestFirst, SEARCH_PAUSE_MS, startPhraseParts } from "./history";
import "./history.css";

function EntryRow({
  entry,
  confirming,
  onAsk,
  onCancel,
  onDelete,
  rowRef,
}: {
  entry: HistoryEntry;
  confirming: boolean;
  onAsk: () => void;
  onCancel: () => void;
  onDelete: () => void;
  rowRef: (el: HTMLElement | null) => void;
}) {
  const t = entryTime(entry);
  const upload = isUpload(entry);
  const words = countText(wordCount(entry.text ?? ""), "word");
  const [name, ending] = uploadLabelParts(entry.file_name ?? "", entry.duration_secs);
  const object = upload ? "this transcript" : "this dictation";
  return (
    <li class="dv2-entry" ref={rowRef}>
      <span class="dv2-entry-time">{t > 0 ? clockTime(t) : ""}</span>
      <div class="dv2-entry-body">
        {upload && (
          <div class="dv2-entry-upload">
            <span class="dv2-tag">Upload</span>
            <UploadName name={name} ending={ending} />
          </div>
        )}
        <ClampedText text={entry.text ?? ""} />
        <div class="dv2-entry-meta">
          <span>{upload ? words : `${words} · ${durationWords(entry.duration_secs ?? 0)}`}</span>
          {entry.language && entry.language !== "en" && <span class="dv2-tag">{entry.language.toUpperCase()}</span>}
          {entry.recovered === true && (
            <span class="dv2-tag amber" title="Recorded while offline, sent when you were back online">
              Sent when back online
            </span>
          )}
          {entry.device_name && <span>From {entry.device_name}</span>}
        </div>
      </div>
      <div class="dv2-entry-actions">
        <CopyButton text={entry.text ?? ""} object={object} class="btn btn-sm" />
        {confirming ? (
          <>
            <Button size="sm" variant="danger" onClick={onDelete}>
              Delete
            </Button>
            <Button size="sm" onClick={onCancel}>
              Cancel
            </Button>
          </>
        ) : (
          <Button size="sm" aria-label={upload ? "Delete this transcript" : "Delete this dictation"} onClick={onAsk}>
            Delete…
          </Button>
        )}
      </div>
    </li>
  );
}

export function HistoryPage() {
  const { entries, setEntries, error: loadError } = useHistoryWatcher();
  const { settings } = useSettingsWatcher();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<HistoryEntry[] | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const rows = useRef(new Map<string, HTMLElement>());
  const pc = deviceWord();
  const sync = settings?.sync_history !== false;

  useEffect(() => {
    syncHistoryNow().catch(() => {});
  }, []);
  useEffect(() => {
    if (entries !== null) markTextPainted("history");
  }, [entries]);

  // The search waits for a pause in typing; a newer query or newer entries
  // cancel the pending one, and a search answered late is dropped.
  useEffect(() => {
    const q = query.trim();
    if (q === "") {
      setResults(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      searchHistory(q).then(
        (found) => current && setResults(newestFirst(Array.isArray(found) ? found : [])),
        () => current && setResults(localMatches(entries ?? [], q)),
      );
    }, SEARCH_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, entries]);

  const list = results ?? entries ?? [];
  const filter = useDateFilter(list, entryTime, HISTORY_PAGE_SIZE, query);
  const figures = useMemo(() => historyFigures(entries ?? []), [entries]);
  const groups = dayGroups(filter.shown);

  const remove = async (id: string) => {
    setActionError(null);
    try {
      await deleteHistoryEntry(id);
    } catch (e) {
      setActionError(`Couldn't delete it: ${failureText(e)}`);
      return;
    }
    await collapseRow(rows.current.get(id));
    const keep = (l: HistoryEntry[] | null) => (l ? l.filter((e) => e.id !== id) : l);
    setEntries(keep(entries));
    setResults((r) => keep(r));
    setConfirming(null);
  };
  const clearAll = async () => {
    setActionError(null);
    try {
      await clearHistory();
    } catch (e) {
      setActionError(`Couldn't clear your history: ${failureText(e)}`);
      return;
    }
    setEntries([]);
    setResults(null);
    setClearing(false);
  };
  const rowRef = useCallback(
    (id: string) => (el: HTMLElement | null) => {
      if (el) rows.current.set(id, el);
      else rows.current.delete(id);
    },
    [],
  );

  const [verb, key] = startPhraseParts(keyPhrases(settings?.hotkey ?? "").start);
  const empty = () => {
    if (filter.filtering && list.length > 0)
      return (
        <EmptyState title="Nothing on those dates">
          <button type="button" class="dv2-link" onClick={filter.clear}>
            Show all time
          </button>
        </EmptyState>
      );
    if (query.trim() !== "") return <EmptyState title={`Nothing mentions “${query.trim()}”`}>Try another word.</EmptyState>;
    return (
      <EmptyState title="Nothing here yet">
        {verb} <b>{key}</b> in any app and speak. What you say is typed in for you, and kept here.
      </EmptyState>
    );
  };

  return (
    <div class="dv2-page history" data-page="history">
      <PageHead
        title="History"
        subtitle={historySubtitle(sync, pc)}
        actions={<SearchField id="hsearch" label="Search your history" placeholder="Search your words…" value={query} onChange={setQuery} />}
      />
      <div class="dv2-grid3">
        <div class="dv2-stat">
          <span class="dv2-label">This week</span>
          <b>{figures.thisWeek}</b>
        </div>
        <div class="dv2-stat">
          <span class="dv2-label">Words</span>
          <b>{figures.words.toLocaleString()}</b>
        </div>
        <div class="dv2-stat" title="Compared with typing at 40 words a minute">
          <span class="dv2-label">Typing saved</span>
          <b>{figures.typingSaved}</b>
        </div>
      </div>
      {loadError && (
        <Note kind="error">
          Couldn't read your history on this {pc}: {loadError}
        </Note>
      )}
      {actionError && (
        <Note kind="error" onDismiss={() => setActionError(null)}>
          {actionError}
        </Note>
      )}
      {(entries?.length ?? 0) > 0 && <DateFilterBar view={filter} prefix="hist" />}
      <section class="dv2-card strong dv2-history-card" aria-label="Dictations">
        {entries === null && !loadError ? (
          <LoadingState label="Loading your history…" />
        ) : filter.total === 0 ? (
          empty()
        ) : (
          <>
            {groups.map((g, i) => (
              <div class="dv2-day" key={`${g.heading}-${i}`}>
                <h2 class="dv2-day-heading">{g.heading}</h2>
                <ul class="dv2-entries">
                  {g.entries.map((e) => (
                    <EntryRow
                      key={e.id}
                      entry={e}
                      confirming={confirming === e.id}
                      onAsk={() => setConfirming(e.id)}
                      onCancel={() => setConfirming(null)}
                      onDelete={() => void remove(e.id)}
                      rowRef={rowRef(e.id)}
                    />
                  ))}
                </ul>
              </div>
            ))}
            <Pager view={filter} noun="Dictation" />
          </>
        )}
      </section>
      {(entries?.length ?? 0) > 0 && (
        <div class="dv2-history-clear">
          {clearing ? (
            <div class="dv2-history-confirm">
              <Note kind="warn">{clearWarning(sync, pc)}</Note>
              <span class="dv2-history-confirm-actions">
                <Button variant="danger" size="sm" onClick={() => void clearAll()}>
                  Clear history
                </Button>
                <Button size="sm" onClick={() => setClearing(false)}>
                  Cancel
                </Button>
              </span>
            </div>
          ) : (
            <button type="button" class="dv2-link dv2-history-clear-link" onClick={() => setClearing(true)}>
              Clear history…
            </button>
          )}
        </div>
      )}
    </div>
  );
}
