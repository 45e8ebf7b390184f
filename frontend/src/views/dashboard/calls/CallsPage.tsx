// The calls page: every saved call, on this computer and on the account,
// searched by title and family, narrowed by date, with the open call's
// detail beside the list.
import { useCallback, useMemo, useState } from "preact/hooks";
import { deviceWord } from "../../../bridge/platform";
import { familyLabel } from "../../../calls/callModes";
import { durationWords, shortRelativeDate } from "../../../calls/format";
import { DateFilterBar, Pager, useDateFilter } from "../../../ui/dashboard/dateFilter";
import { callsSubtitle, EmptyState, LoadingState, Note, PageHead, SearchField, type RecordingRow } from "../../../ui/dashboard/kit";
import { useRecordingsWatcher, useSettingsWatcher } from "../../../ui/dashboard/watchers";
import { CallDetail } from "./CallDetail";
import { CALLS_PAGE_SIZE, familyTag, openRow, rowMatches, rowStateText, rowTitle, searchQuery } from "./callsLogic";
import "./calls.css";

const startedAt = (r: RecordingRow) => r.started_at_ms;

function LinkIcon() {
  return (
    <svg width="11" height="11" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M10 13a5 5 0 0 0 7.07 0l3-3a5 5 0 0 0-7.07-7.07l-1.5 1.5" />
      <path d="M14 11a5 5 0 0 0-7.07 0l-3 3a5 5 0 0 0 7.07 7.07l1.5-1.5" />
    </svg>
  );
}

export function CallsPage({ initialCall }: { initialCall: string | null }) {
  const watch = useRecordingsWatcher(true);
  const { settings } = useSettingsWatcher();
  const [selected, setSelected] = useState<string | null>(initialCall);
  const [search, setSearch] = useState("");
  const query = searchQuery(search);
  const rows = watch.rows ?? [];
  const matching = useMemo(() => rows.filter((r) => rowMatches(r, watch.titles, query)), [rows, watch.titles, query]);
  const view = useDateFilter(matching, startedAt, CALLS_PAGE_SIZE, query);
  const open = openRow(rows, selected, view.shown);
  const { markShared, reload } = watch;
  const onShared = useCallback((on: boolean) => open && markShared(open.id, on), [open?.id, markShared]);
  const onDeleted = useCallback(() => {
    setSelected(null);
    reload();
  }, [reload]);

  const list = () => (
    <section class="dv2-card dv2-calls-list" aria-label="Your calls">
      <DateFilterBar view={view} prefix="calls" compact />
      {matching.length === 0 ? (
        <EmptyState title={`No call matches “${search.trim()}”`}>The transcript of the open call is searched too.</EmptyState>
      ) : view.total === 0 ? (
        <EmptyState title="No calls on those dates">
          <button type="button" class="dv2-link" onClick={view.clear}>
            Show all time
          </button>
        </EmptyState>
      ) : (
        <div class="dv2-calls-rows">
          {view.shown.map((r) => {
            const state = rowStateText(r);
            const title = rowTitle(r, watch.titles);
            return (
              <button
                key={r.id}
                type="button"
                class={open?.id === r.id ? "dv2-call-row on" : "dv2-call-row"}
                aria-pressed={open?.id === r.id ? "true" : "false"}
                onClick={() => setSelected(r.id)}
              >
                <span class="dv2-call-row-top">
                  <span class={`dv2-tag ${familyTag(r.mode)}`}>{familyLabel(r.mode)}</span>
                  <span class="dv2-muted">{shortRelativeDate(r.started_at_ms)}</span>
                </span>
                <span class="dv2-call-row-title dv2-ellipsis" title={title}>
                  {title}
                </span>
                <span class="dv2-call-row-meta dv2-muted">
                  {durationWords(r.duration_secs)}
                  {state && ` · ${state}`}
                  {watch.shared.has(r.id) && (
                    <span class="dv2-tag green">
                      <LinkIcon /> Shared
                    </span>
                  )}
                </span>
              </button>
            );
          })}
        </div>
      )}
      <Pager view={view} noun="Call" />
    </section>
  );

  return (
    <div class="dv2-page dv2-calls" data-page="calls">
      <PageHead
        title="Calls & recordings"
        subtitle={callsSubtitle(settings?.cloud_audio === true)}
        actions={<SearchField id="csearch" label="Search calls" placeholder="Search calls and transcripts…" width={280} value={search} onChange={setSearch} />}
      />
      {watch.error && <Note kind="error">{`Couldn't list the recordings on this ${deviceWord()}: ${watch.error}`}</Note>}
      {watch.rows === null ? (
        <LoadingState label="Loading your calls…" />
      ) : rows.length === 0 ? (
        <section class="dv2-card">
          <EmptyState title="No calls yet">
            {`Switch Home to Vivodor and start a call, meeting or interview. It's recorded on this ${deviceWord()} while it runs, and shows up here with notes and a transcript.`}
          </EmptyState>
        </section>
      ) : (
        <div class="dv2-calls-cols">
          {list()}
          {open && (
            <CallDetail
              key={open.id}
              row={open}
              title={rowTitle(open, watch.titles)}
              search={search}
              onShared={onShared}
              onDeleted={onDeleted}
            />
          )}
        </div>
      )}
    </div>
  );
}
