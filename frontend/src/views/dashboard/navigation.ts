// Which dashboard page shows: from the page address once, from the shell's
// "page:call" navigate event, and from the rail.
export const PAGE_IDS = ["home", "history", "journal", "calls", "settings", "support", "account"] as const;
export type PageId = (typeof PAGE_IDS)[number];

export interface Place {
  page: PageId;
  call: string | null;
}

export const isPageId = (v: unknown): v is PageId => typeof v === "string" && (PAGE_IDS as readonly string[]).includes(v);

// The page address's `page` (home when it names no page) and `call`.
export function placeFromAddress(search: string): Place {
  const q = new URLSearchParams(search);
  const page = q.get("page");
  const call = q.get("call");
  return { page: isPageId(page) ? page : "home", call: call ? call : null };
}

// A navigate payload: a page id, or a page id, ":" and a call id. Null for
// a page id outside the list, which changes nothing.
export function placeFromNavigate(payload: unknown): Place | null {
  if (typeof payload !== "string") return null;
  const at = payload.indexOf(":");
  const page = at < 0 ? payload : payload.slice(0, at);
  const call = at < 0 ? "" : payload.slice(at + 1);
  return isPageId(page) ? { page, call: call === "" ? null : call } : null;
}
