// The journal: a diary of days kept in the account. One store per window
// holds a copy per account in local storage, applies every change at once
// as a queued operation, sends the queue to the service in order, pulls the
// service's changes since the last pull, and reports how far it got. Nothing
// the service answers is shown as an error here: failures become the status
// and the refused count, and the data stays on this computer.
import { dayMs, dayText, formatLocale } from "../../../calls/format";
import { invoke } from "../../../bridge/host";
import { requestService, ServiceStatusError } from "../../../bridge/service";
import { subscribe } from "../../../bridge/events";

export const JOURNAL_LIMITS = { title: 200, text: 20_000, entriesPerPage: 200 } as const;

export const RESYNC_MS = 60_000;
export const retryDelay = (failures: number) => Math.min(300_000, 5_000 * 2 ** (failures - 1));

export interface ServerEntry {
  id: string;
  at: number;
  text: string;
  updated_at: number;
  deleted?: boolean;
}
export interface ServerPage {
  id: string;
  day: string;
  title: string;
  entries: ServerEntry[];
  created_at: number;
  updated_at: number;
  deleted?: boolean;
}

type OpBody =
  | { kind: "page"; pageId: string; day: string; title: string }
  | { kind: "deletePage"; pageId: string }
  | { kind: "entry"; pageId: string; entryId: string; at: number; text: string }
  | { kind: "deleteEntry"; pageId: string; entryId: string };
export type JournalOp = OpBody & { oid: number; t: number; rejected?: true; repaired?: true };

export interface JournalBucket {
  account: string;
  server: Record<string, ServerPage>;
  ops: JournalOp[];
  since: number;
  seq: number;
  migrated: boolean;
}

export interface JournalEntry {
  id: string;
  at: number;
  text: string;
}
export interface JournalPage {
  id: string;
  day: number;
  title: string;
  entries: JournalEntry[];
  updatedAt: number;
}

export type JournalState = "signed-out" | "offline" | "error" | "saving" | "saved";
export interface JournalStatus {
  state: JournalState;
  pending: number;
  rejected: number;
  lastSyncedAt: number | null;
}

export const JournalKey = {
  account: (account: string) => (account === "" ? "tvr.v2.journal.local" : `tvr.v2.journal.acct.${account}`),
  lastAccount: "tvr.v2.journal.lastAccount",
  older: "tvr.v2.journal.TEMPORARY",
} as const;

export const PAGE_GONE = "That journal page no longer exists.";

// ---- pure helpers ----

const byAtThenId = (a: { at: number; id: string }, b: { at: number; id: string }) =>
  a.at - b.at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function newId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c?.randomUUID) return c.randomUUID();
  let tail = "";
  for (let i = 0; i < 10; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now().toString(36)}-${tail}`;
}

// An id of the older journal as this version keeps it: 1 to 64 letters,
// digits, "_" or "-".
export function cleanId(id: string): string {
  if (/^[A-Za-z0-9_-]{1,64}$/.test(id)) return id;
  const cleaned = id.replace(/[^A-Za-z0-9_-]/g, "-").slice(0, 64);
  return cleaned === "" ? "x" : cleaned;
}

const opPage = (op: OpBody) => op.pageId;
const opEntry = (op: OpBody) => (op.kind === "entry" || op.kind === "deleteEntry" ? op.entryId : null);

// Every new operation goes through this rule, so the queue holds at most one
// write per page title and per entry, and nothing that a later delete undoes.
export function enqueue(ops: JournalOp[], op: JournalOp): JournalOp[] {
  switch (op.kind) {
    case "page": {
      const i = ops.findIndex((o) => o.kind === "page" && o.pageId === op.pageId);
      if (i >= 0) return ops.map((o, j) => (j === i ? op : o));
      return [...ops, op];
    }
    case "entry": {
      const i = ops.findIndex((o) => o.kind === "entry" && o.entryId === op.entryId);
      if (i >= 0) return ops.map((o, j) => (j === i ? op : o));
      return [...ops, op];
    }
    case "deleteEntry":
      return [...ops.filter((o) => opEntry(o) !== op.entryId), op];
    case "deletePage":
      return [...ops.filter((o) => opPage(o) !== op.pageId), op];
  }
}

function livePage(p: ServerPage): ServerPage {
  return { ...p, entries: p.entries.filter((e) => !e.deleted).sort(byAtThenId) };
}

// The state the user sees: the service's pages with the queue applied,
// refused operations too.
export function viewOf(bucket: JournalBucket): Map<string, ServerPage> {
  const view = new Map<string, ServerPage>();
  for (const p of Object.values(bucket.server)) if (!p.deleted) view.set(p.id, livePage(p));
  for (const op of bucket.ops) {
    const page = view.get(op.pageId);
    switch (op.kind) {
      case "page":
        if (page) view.set(op.pageId, { ...page, day: op.day, title: op.title, updated_at: Math.max(page.updated_at, op.t) });
        else view.set(op.pageId, { id: op.pageId, day: op.day, title: op.title, entries: [], created_at: op.t, updated_at: op.t });
        break;
      case "deletePage":
        view.delete(op.pageId);
        break;
      case "entry":
        if (!page) break;
        view.set(op.pageId, {
          ...page,
          entries: [...page.entries.filter((e) => e.id !== op.entryId), { id: op.entryId, at: op.at, text: op.text, updated_at: op.t }].sort(byAtThenId),
          updated_at: Math.max(page.updated_at, op.t),
        });
        break;
      case "deleteEntry":
        if (!page) break;
        view.set(op.pageId, { ...page, entries: page.entries.filter((e) => e.id !== op.entryId), updated_at: Math.max(page.updated_at, op.t) });
        break;
    }
  }
  return view;
}

export const toViewPage = (p: ServerPage): JournalPage => ({
  id: p.id,
  day: dayMs(p.day),
  title: p.title,
  entries: p.entries.map((e) => ({ id: e.id, at: e.at, text: e.text })),
  updatedAt: p.updated_at,
});

export const sortPages = (pages: JournalPage[]) => [...pages].sort((a, b) => b.day - a.day || b.updatedAt - a.updatedAt);

// A page as the service sent it, or null when it is not one.
function readServerPage(v: unknown): ServerPage | null {
  if (!isObject(v) || typeof v.id !== "string" || !Array.isArray(v.entries)) return null;
  const entries = v.entries.filter(
    (e): e is ServerEntry => isObject(e) && typeof e.id === "string",
  ).map((e) => ({
    id: e.id,
    at: Number(e.at) || 0,
    text: typeof e.text === "string" ? e.text : "",
    updated_at: Number(e.updated_at) || 0,
    ...(e.deleted === true ? { deleted: true } : {}),
  }));
  return {
    id: v.id,
    day: typeof v.day === "string" ? v.day : "",
    title: typeof v.title === "string" ? v.title : "",
    entries,
    created_at: Number(v.created_at) || 0,
    updated_at: Number(v.updated_at) || 0,
    ...(v.deleted === true ? { deleted: true } : {}),
  };
}

// Merges a pull into the last known state of the service. A full pull
// rebuilds it from the reply alone.
export function mergePull(server: Record<string, ServerPage>, pages: unknown[], full: boolean): Record<string, ServerPage> {
  const out: Record<string, ServerPage> = full ? {} : { ...server };
  for (const raw of pages) {
    const incoming = readServerPage(raw);
    if (!incoming) continue;
    const held = out[incoming.id];
    if (!held) {
      if (!incoming.deleted) out[incoming.id] = livePage(incoming);
      continue;
    }
    if (incoming.updated_at < held.updated_at) continue;
    if (incoming.deleted) {
      delete out[incoming.id];
      continue;
    }
    const entries = new Map(held.entries.map((e) => [e.id, e]));
    for (const e of incoming.entries) {
      const mine = entries.get(e.id);
      if (mine && e.updated_at < mine.updated_at) continue;
      if (e.deleted) entries.delete(e.id);
      else entries.set(e.id, e);
    }
    out[incoming.id] = livePage({ ...incoming, entries: [...entries.values()] });
  }
  return out;
}

export function freshBucket(account: string): JournalBucket {
  return { account, server: {}, ops: [], since: 0, seq: 1, migrated: false };
}

// A stored bucket, or a fresh one when the text is missing or malformed.
export function readBucket(text: string | null, account: string): JournalBucket {
  let v: unknown;
  try {
    v = text == null ? null : JSON.parse(text);
  } catch {
    v = null;
  }
  if (!isObject(v) || !(v.server === null || isObject(v.server)) || !Array.isArray(v.ops)) return freshBucket(account);
  const ops = v.ops as JournalOp[];
  return {
    account,
    server: (v.server ?? {}) as Record<string, ServerPage>,
    ops,
    since: typeof v.since === "number" ? v.since : 0,
    seq: typeof v.seq === "number" ? v.seq : ops.length + 1,
    migrated: v.migrated === true,
  };
}

interface Group {
  pageId: string;
  ops: OpBody[];
  t: number;
}

// The older version's journal as groups of operations, one per page.
export function olderJournalGroups(list: unknown, now: number): Group[] {
  if (!Array.isArray(list)) return [];
  const groups: Group[] = [];
  for (const p of list) {
    if (!isObject(p) || typeof p.id !== "string" || !Array.isArray(p.entries)) continue;
    const pageId = cleanId(p.id);
    const ops: OpBody[] = [
      {
        kind: "page",
        pageId,
        day: dayText(typeof p.day === "number" ? p.day : now),
        title: (typeof p.title === "string" ? p.title : "").slice(0, JOURNAL_LIMITS.title),
      },
    ];
    for (const e of p.entries) {
      if (!isObject(e) || typeof e.text !== "string" || e.text.trim() === "") continue;
      ops.push({
        kind: "entry",
        pageId,
        entryId: cleanId(typeof e.id === "string" ? e.id : String(e.id ?? "")),
        at: typeof e.at === "number" ? e.at : now,
        text: e.text.slice(0, JOURNAL_LIMITS.text),
      });
    }
    groups.push({ pageId, ops, t: typeof p.updatedAt === "number" ? p.updatedAt : now });
  }
  return groups;
}

// A signed-out computer's queue as groups, by page in queue order.
function bucketGroups(bucket: JournalBucket): Group[] {
  const groups = new Map<string, Group>();
  for (const op of bucket.ops) {
    // eslint-disable-next-line @typescript-eslint/no-unused-vars
    const { oid, t, rejected, repaired, ...body } = op;
    const g = groups.get(op.pageId);
    if (g) g.ops.push(body as OpBody);
    else groups.set(op.pageId, { pageId: op.pageId, ops: [body as OpBody], t });
  }
  return [...groups.values()];
}

// Adds the groups whose page this bucket knows nothing of yet.
function importGroups(bucket: JournalBucket, groups: Group[]): void {
  for (const g of groups) {
    if (bucket.server[g.pageId] || bucket.ops.some((o) => o.pageId === g.pageId)) continue;
    for (const body of g.ops) bucket.ops = enqueue(bucket.ops, { ...body, oid: bucket.seq++, t: g.t } as JournalOp);
  }
}

// The account key of a sign-in token: `sub`, else `user_id` of its payload.
export function tokenAccount(token: string): string | null {
  const part = token.split(".")[1];
  if (!part) return null;
  try {
    const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4)), (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (!isObject(payload)) return null;
    const id = payload.sub ?? payload.user_id;
    return id === undefined || id === null || String(id) === "" ? null : String(id);
  } catch {
    return null;
  }
}

export const emailAccount = (email: string) => "email-" + email.toLowerCase().replace(/[^a-z0-9_-]/g, "_");

// ---- the store ----

export interface JournalRequest {
  method: "GET" | "PUT" | "DELETE";
  path: string;
  body?: unknown;
}

export interface JournalDeps {
  storage: Storage | null;
  // The window whose focus, online, visibility and storage events the store follows.
  win: EventTarget | null;
  // Fails with a ServiceStatusError (status 0 when no answer came).
  request(req: JournalRequest): Promise<unknown>;
  token(): Promise<string | null>;
  email(): Promise<string | null>;
  onSignedIn(handler: () => void): () => void;
  visible(): boolean;
}

const journalError = (s: number) => new ServiceStatusError(s, `journal request failed (${s})`);

export const pageDeps = (): JournalDeps => ({
  storage: (() => {
    try {
      return typeof localStorage === "undefined" ? null : localStorage;
    } catch {
      return null;
    }
  })(),
  win: typeof window === "undefined" || typeof window.addEventListener !== "function" ? null : window,
  request: (req) => requestService({ ...req, error: journalError }),
  token: () => invoke("get_auth_token").then((t) => (typeof t === "string" && t !== "" ? t : null), () => null),
  email: () => invoke("get_user_info").then((u) => (u && typeof u.email === "string" && u.email !== "" ? u.email : null), () => null),
  onSignedIn: (handler) => subscribe("auth-token-received", handler),
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
});

const segment = encodeURIComponent;
function requestOf(op: JournalOp): JournalRequest {
  const page = `/api/journal/pages/${segment(op.pageId)}`;
  switch (op.kind) {
    case "page":
      return { method: "PUT", path: page, body: { day: op.day, title: op.title } };
    case "deletePage":
      return { method: "DELETE", path: page };
    case "entry":
      return { method: "PUT", path: `${page}/entries/${segment(op.entryId)}`, body: { at: op.at, text: op.text } };
    case "deleteEntry":
      return { method: "DELETE", path: `${page}/entries/${segment(op.entryId)}` };
  }
}

const statusOf = (e: unknown) => (e && typeof e === "object" && typeof (e as { status?: unknown }).status === "number" ? (e as { status: number }).status : 0);
const retryable = (s: number) => s === 0 || s === 408 || s === 429 || s >= 500;

type Mode = "sync" | "flush";

export class JournalStore {
  private bucket: JournalBucket;
  private listeners = new Set<() => void>();
  // undefined until the first run ends; null when signed out.
  private signedIn: string | null | undefined = undefined;
  private failure: "offline" | "server" | null = null;
  private failures = 0;
  private lastSynced: number | null = null;
  private running: Promise<void> | null = null;
  private followUp: Mode | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private started = false;
  private cachedStatus: JournalStatus | null = null;
  private cachedView: Map<string, ServerPage> | null = null;

  constructor(private readonly deps: JournalDeps) {
    const last = this.read(JournalKey.lastAccount);
    this.bucket = this.load(last ?? "");
  }

  // ---- storage ----

  private read(key: string): string | null {
    try {
      return this.deps.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }
  private write(key: string, text: string) {
    try {
      this.deps.storage?.setItem(key, text);
    } catch {
      // Refused storage: the change stays in memory only.
    }
  }
  private remove(key: string) {
    try {
      this.deps.storage?.removeItem(key);
    } catch {
      // As with writes.
    }
  }
  private save(bucket = this.bucket) {
    this.write(JournalKey.account(bucket.account), JSON.stringify(bucket));
  }

  private load(account: string): JournalBucket {
    const bucket = readBucket(this.read(JournalKey.account(account)), account);
    let older: unknown = null;
    const olderText = this.read(JournalKey.older);
    if (olderText !== null) {
      try {
        older = JSON.parse(olderText);
      } catch {
        older = null;
      }
    }
    if (!bucket.migrated && Array.isArray(older) && older.length > 0) {
      importGroups(bucket, olderJournalGroups(older, Date.now()));
      bucket.migrated = true;
      this.save(bucket);
    }
    if (bucket.migrated && olderText !== null) this.remove(JournalKey.older);
    return bucket;
  }

  // ---- change and view ----

  private changed() {
    this.cachedStatus = null;
    this.cachedView = null;
    for (const l of [...this.listeners]) l();
  }
  private view(): Map<string, ServerPage> {
    this.cachedView ??= viewOf(this.bucket);
    return this.cachedView;
  }

  // ---- public operations ----

  list(): JournalPage[] {
    this.start();
    return this.pages();
  }
  private pages(): JournalPage[] {
    return sortPages([...this.view().values()].map(toViewPage));
  }

  today(): JournalPage {
    const today = dayMs(dayText(Date.now()));
    return this.pages().find((p) => p.day === today) ?? this.create();
  }

  create(): JournalPage {
    return this.queue({ kind: "page", pageId: newId(), day: dayText(Date.now()), title: "" });
  }

  rename(pageId: string, title: string): JournalPage {
    const page = this.view().get(pageId);
    if (!page) throw new Error(PAGE_GONE);
    return this.queue({ kind: "page", pageId, day: page.day, title: title.trim().slice(0, JOURNAL_LIMITS.title) });
  }

  addEntry(pageId: string, text: string): JournalPage {
    const t = text.trim();
    if (t === "") throw new Error("Nothing to add.");
    if (t.length > JOURNAL_LIMITS.text) {
      throw new Error(`That's too long for one entry (${JOURNAL_LIMITS.text.toLocaleString(formatLocale.value)} characters at most).`);
    }
    const page = this.view().get(pageId);
    if (!page) throw new Error(PAGE_GONE);
    if (page.entries.length >= JOURNAL_LIMITS.entriesPerPage) throw new Error("This page is full. Start a new page.");
    return this.queue({ kind: "entry", pageId, entryId: newId(), at: Date.now(), text: t });
  }

  deleteEntry(pageId: string, entryId: string): JournalPage {
    if (!this.view().has(pageId)) throw new Error(PAGE_GONE);
    return this.queue({ kind: "deleteEntry", pageId, entryId });
  }

  deletePage(pageId: string): void {
    this.queue({ kind: "deletePage", pageId });
  }

  subscribe(listener: () => void): () => void {
    this.start();
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  refresh(): Promise<void> {
    this.start();
    return this.run("sync");
  }

  status(): JournalStatus {
    if (this.cachedStatus) return this.cachedStatus;
    const pending = this.bucket.ops.filter((o) => !o.rejected).length;
    const rejected = this.bucket.ops.length - pending;
    const state: JournalState =
      this.signedIn === null
        ? "signed-out"
        : this.failure === "offline"
          ? "offline"
          : this.failure === "server"
            ? "error"
            : pending > 0 || this.lastSynced === null
              ? "saving"
              : "saved";
    this.cachedStatus = { state, pending, rejected, lastSyncedAt: this.lastSynced };
    return this.cachedStatus;
  }

  // For tests: the stored copy in use.
  bucketForTests(): JournalBucket {
    return this.bucket;
  }

  private queue(body: OpBody): JournalPage {
    const op = { ...body, oid: this.bucket.seq++, t: Date.now() } as JournalOp;
    this.bucket.ops = enqueue(this.bucket.ops, op);
    this.save();
    this.changed();
    void this.run("flush");
    const page = this.view().get(body.pageId);
    return page ? toViewPage(page) : { id: body.pageId, day: 0, title: "", entries: [], updatedAt: Date.now() };
  }

  // ---- running ----

  private start() {
    if (this.started) return;
    this.started = true;
    const sync = () => void this.run("sync");
    setInterval(sync, RESYNC_MS);
    const win = this.deps.win;
    if (win) {
      win.addEventListener("focus", sync);
      win.addEventListener("online", sync);
      win.addEventListener("visibilitychange", () => {
        if (this.deps.visible()) sync();
      });
      win.addEventListener("storage", (e) => {
        const ev = e as StorageEvent;
        if (ev.key !== JournalKey.account(this.bucket.account)) return;
        this.bucket = readBucket(ev.newValue, this.bucket.account);
        this.changed();
      });
    }
    try {
      this.deps.onSignedIn(sync);
    } catch {
      // Without the event the periodic sync still finds the sign-in.
    }
    sync();
  }

  private run(mode: Mode): Promise<void> {
    if (this.running) {
      if (this.followUp !== "sync") this.followUp = mode;
      return this.running;
    }
    this.running = (async () => {
      try {
        await this.runOnce(mode);
      } finally {
        this.running = null;
        const next = this.followUp;
        this.followUp = null;
        if (next) void this.run(next);
      }
    })();
    return this.running;
  }

  private async accountKey(token: string): Promise<string | null> {
    const fromToken = tokenAccount(token);
    if (fromToken) return fromToken;
    const email = await this.deps.email();
    return email ? emailAccount(email) : null;
  }

  private async runOnce(mode: Mode) {
    const token = await this.deps.token().catch(() => null);
    const account = token ? await this.accountKey(token) : null;
    if (!token || !account) {
      this.signedIn = null;
      this.changed();
      return;
    }
    this.signedIn = account;
    this.switchTo(account);
    if (!(await this.flush())) return;
    if (mode === "sync") await this.pull();
    else {
      this.failure = null;
      this.failures = 0;
      this.lastSynced = Date.now();
      this.changed();
    }
  }

  private switchTo(account: string) {
    if (this.bucket.account === account) return;
    const loaded = this.load(account);
    if (this.bucket.account === "") {
      if (this.bucket.ops.length > 0) {
        importGroups(loaded, bucketGroups(this.bucket));
        this.save(loaded);
      }
      this.remove(JournalKey.account(""));
    } else {
      this.save();
    }
    this.bucket = loaded;
    this.write(JournalKey.lastAccount, account);
    this.failure = null;
    this.failures = 0;
    this.lastSynced = null;
    this.changed();
  }

  // Sends the queue in order; true when nothing is left to send.
  private async flush(): Promise<boolean> {
    const bucket = this.bucket;
    for (;;) {
      if (this.bucket !== bucket) return false;
      const op = bucket.ops.find((o) => !o.rejected);
      if (!op) return true;
      let status = 200;
      let reply: unknown = null;
      try {
        reply = await this.deps.request(requestOf(op));
      } catch (e) {
        status = statusOf(e);
      }
      if (this.bucket !== bucket) return false;
      const ok = status >= 200 && status <= 299;
      if (ok || (status === 404 && (op.kind === "deletePage" || op.kind === "deleteEntry"))) {
        if (op.kind === "deletePage") {
          const { [op.pageId]: _gone, ...rest } = bucket.server;
          bucket.server = rest;
        } else {
          const page = readServerPage(reply);
          if (page) {
            if (page.deleted) {
              const { [page.id]: _gone, ...rest } = bucket.server;
              bucket.server = rest;
            } else bucket.server = { ...bucket.server, [page.id]: livePage(page) };
          }
        }
        bucket.ops = bucket.ops.filter((o) => o.oid !== op.oid);
      } else if (retryable(status)) {
        this.recordFailure(status === 0 ? "offline" : "server");
        return false;
      } else if (status === 401) {
        this.signedIn = null;
        this.save(bucket);
        this.changed();
        return false;
      } else if (status === 404 && op.kind === "entry" && !op.repaired) {
        this.repair(bucket, op);
      } else {
        bucket.ops = bucket.ops.map((o) => (o.oid === op.oid ? { ...o, rejected: true } : o));
        console.warn(`[journal] the server refused a ${op.kind} write (${status}); kept on this computer`);
      }
      this.save(bucket);
      this.changed();
    }
  }

  // An entry of a page the service does not have: send the page first, once.
  private repair(bucket: JournalBucket, op: JournalOp) {
    const page = viewOf(bucket).get(op.pageId);
    if (!page) {
      bucket.ops = bucket.ops.filter((o) => o.oid !== op.oid);
      return;
    }
    const first: JournalOp = { kind: "page", pageId: page.id, day: page.day, title: page.title, oid: bucket.seq++, t: Date.now() };
    bucket.ops = [
      first,
      ...bucket.ops
        .filter((o) => !(o.kind === "page" && o.pageId === page.id))
        .map((o) => (o.oid === op.oid ? { ...o, repaired: true as const } : o)),
    ];
  }

  private async pull() {
    const bucket = this.bucket;
    const full = bucket.since === 0;
    let reply: unknown;
    try {
      reply = await this.deps.request({ method: "GET", path: full ? "/api/journal" : `/api/journal?since=${bucket.since}` });
    } catch (e) {
      const status = statusOf(e);
      if (this.bucket !== bucket) return;
      if (status === 401) {
        this.signedIn = null;
        this.changed();
      } else this.recordFailure(status === 0 ? "offline" : "server");
      return;
    }
    if (this.bucket !== bucket) return;
    const r = isObject(reply) ? reply : {};
    bucket.server = mergePull(bucket.server, Array.isArray(r.pages) ? r.pages : [], full);
    if (typeof r.now === "number") bucket.since = r.now;
    this.save(bucket);
    this.failure = null;
    this.failures = 0;
    this.lastSynced = Date.now();
    this.changed();
  }

  private recordFailure(kind: "offline" | "server") {
    this.failure = kind;
    this.failures++;
    this.changed();
    if (this.retry) clearTimeout(this.retry);
    this.retry = setTimeout(() => {
      this.retry = null;
      void this.run("sync");
    }, retryDelay(this.failures));
  }
}

// The one store of this window, created when the page loads.
let store: JournalStore | null = null;
export function journalStore(): JournalStore {
  store ??= new JournalStore(pageDeps());
  return store;
}
