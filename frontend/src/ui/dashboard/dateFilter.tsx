// A list filtered by date, sorted and cut into pages, with its filter bar
// and its pager; the dashboard's lists share it.
import { useEffect, useMemo, useState } from "preact/hooks";
import { dayMs, dayStart, dayText, formatLocale, monthStart, weekStart } from "../../calls/format";
import { SegmentedControl } from "./kit";

export const DAY_MS = 86_400_000;
export type DateRange = "all" | "today" | "week" | "month";
export type DateSort = "newest" | "oldest";

export interface DateFilterView<T> {
  range: DateRange;
  setRange: (r: DateRange) => void;
  day: string;
  setDay: (d: string) => void;
  sort: DateSort;
  setSort: (s: DateSort) => void;
  page: number;
  pages: number;
  setPage: (p: number) => void;
  total: number;
  all: T[];
  shown: T[];
  from: number;
  to: number;
  filtering: boolean;
  clear: () => void;
}

// The filtered, sorted items and the current page's share of them.
export function filterByDate<T>(items: readonly T[], key: (item: T) => number, state: { range: DateRange; day: string; sort: DateSort; page: number }, size: number, now = Date.now()) {
  const dayStartMs = state.day !== "" ? dayMs(state.day) : 0;
  let start = -Infinity;
  let end = Infinity;
  if (state.day !== "" && dayStartMs > 0) {
    start = dayStartMs;
    end = dayStartMs + DAY_MS;
  } else if (state.range === "today") start = dayStart(now);
  else if (state.range === "week") start = weekStart(now);
  else if (state.range === "month") start = monthStart(now);
  const unbounded = start === -Infinity && end === Infinity;
  const kept = items.filter((i) => {
    const t = key(i);
    if (!t) return unbounded;
    return t >= start && t < end;
  });
  const sign = state.sort === "newest" ? -1 : 1;
  const all = kept.map((item, i) => ({ item, i })).sort((a, b) => sign * (key(a.item) - key(b.item)) || a.i - b.i).map((x) => x.item);
  const total = all.length;
  const pages = Math.max(1, Math.ceil(total / size));
  const page = Math.min(state.page, pages - 1);
  const shown = all.slice(page * size, page * size + size);
  return { all, total, pages, page, shown, from: total === 0 ? 0 : page * size + 1, to: total === 0 ? 0 : Math.min(total, (page + 1) * size) };
}

export function useDateFilter<T>(items: readonly T[], key: (item: T) => number, size: number, resetKey: unknown): DateFilterView<T> {
  const [range, setRangeState] = useState<DateRange>("all");
  const [day, setDay] = useState("");
  const [sort, setSort] = useState<DateSort>("newest");
  const [pageIndex, setPage] = useState(0);
  useEffect(() => setPage(0), [range, day, sort, resetKey]);
  const r = useMemo(() => filterByDate(items, key, { range, day, sort, page: pageIndex }, size), [items, key, range, day, sort, pageIndex, size]);
  return {
    range,
    setRange: (v) => {
      setRangeState(v);
      setDay("");
    },
    day,
    setDay,
    sort,
    setSort,
    setPage,
    filtering: range !== "all" || day !== "",
    clear: () => {
      setRangeState("all");
      setDay("");
    },
    ...r,
  };
}

const RANGES = { full: ["Today", "This week", "This month", "All time"], compact: ["Today", "Week", "Month", "All"] };

export function DateFilterBar<T>({ view, prefix, compact = false }: { view: DateFilterView<T>; prefix: string; compact?: boolean }) {
  const names = compact ? RANGES.compact : RANGES.full;
  const options = (["today", "week", "month", "all"] as const).map((v, i) => [v, names[i]] as const);
  return (
    <div class={compact ? "dv2-filters compact" : "dv2-filters"}>
      <SegmentedControl label="Show" value={view.day !== "" ? null : view.range} options={options} onChange={view.setRange} />
      <label class="sr-only" for={`${prefix}-date`}>
        On a day
      </label>
      <input
        id={`${prefix}-date`}
        type="date"
        class="dv2-input"
        aria-label="Show one day"
        value={view.day}
        max={dayText(Date.now())}
        onInput={(e) => view.setDay((e.currentTarget as HTMLInputElement).value)}
      />
      <label class="sr-only" for={`${prefix}-sort`}>
        Sort
      </label>
      <select
        id={`${prefix}-sort`}
        class="dv2-select"
        aria-label="Sort by date"
        value={view.sort}
        onChange={(e) => view.setSort((e.currentTarget as HTMLSelectElement).value as DateSort)}
      >
        <option value="newest">{compact ? "Newest" : "Newest first"}</option>
        <option value="oldest">{compact ? "Oldest" : "Oldest first"}</option>
      </select>
    </div>
  );
}

const n = (v: number) => v.toLocaleString(formatLocale.value);

export function Pager<T>({ view, noun }: { view: DateFilterView<T>; noun: string }) {
  if (view.total === 0) return null;
  return (
    <nav class="dv2-pager" aria-label={`${noun} pages`}>
      <span class="dv2-muted">
        {n(view.from)}–{n(view.to)} of {n(view.total)}
      </span>
      {view.pages > 1 && (
        <span class="dv2-pager-controls">
          <button type="button" class="btn btn-sm" aria-label="Previous page" disabled={view.page === 0} onClick={() => view.setPage(view.page - 1)}>
            ‹ Previous
          </button>
          <span aria-live="polite">
            {view.page + 1} / {view.pages}
          </span>
          <button type="button" class="btn btn-sm" aria-label="Next page" disabled={view.page >= view.pages - 1} onClick={() => view.setPage(view.page + 1)}>
            Next ›
          </button>
        </span>
      )}
    </nav>
  );
}
