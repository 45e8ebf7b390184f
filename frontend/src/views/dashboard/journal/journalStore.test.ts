// The journal store against a small journal service behind the page's own
// request helper (a stubbed fetch), on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PRODUCTION_API_BASE } from "../../../bridge/service";
import { installFakeHost } from "../../../testing/fakeHost";
import {
  cleanId,
  emailAccount,
  enqueue,
  JournalKey,
  JournalStore,
  pageDeps,
  retryDelay,
  tokenAccount,
  type JournalDeps,
  type JournalOp,
} from "./journalStore";

class MemoryStorage {
  map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, String(v));
  removeItem = (k: string) => void this.map.delete(k);
  clear = () => this.map.clear();
  key = (i: number) => [...this.map.keys()][i] ?? null;
  get length() {
    return this.map.size;
  }
}

const b64url = (o: unknown) => btoa(JSON.stringify(o)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (payload: unknown) => `h.${b64url(payload)}.s`;

interface Sent {
  method: string;
  path: string;
  auth: string | null;
  body: unknown;
}

// A small journal service: it keeps pages and entries, answers a write with
// the page after it, refuses an entry of a page it does not have with 404,
// and answers a pull with every page and its clock. A test may answer a
// request itself through `answer` (null: the service answers).
let sent: Sent[] = [];
let clock = 1000;
let pages: Record<string, { id: string; day: string; title: string; entries: { id: string; at: number; text: string; updated_at: number }[]; created_at: number; updated_at: number }>;
let answer: (req: Sent) => { status: number; body?: unknown } | "hang" | null;

function service(req: Sent): { status: number; body?: unknown } {
  const m = /^\/api\/journal\/pages\/([^/]+)(?:\/entries\/([^/]+))?$/.exec(req.path.split("?")[0]);
  if (req.method === "GET") return { status: 200, body: { pages: Object.values(pages), now: ++clock } };
  if (!m) return { status: 404 };
  const pageId = decodeURIComponent(m[1]);
  const body = (req.body ?? {}) as Record<string, unknown>;
  if (!m[2]) {
    if (req.method === "DELETE") {
      if (!pages[pageId]) return { status: 404 };
      delete pages[pageId];
      return { status: 200 };
    }
    const held = pages[pageId];
    pages[pageId] = { id: pageId, day: String(body.day), title: String(body.title), entries: held?.entries ?? [], created_at: held?.created_at ?? clock, updated_at: ++clock };
    return { status: 200, body: pages[pageId] };
  }
  const page = pages[pageId];
  if (!page) return { status: 404 };
  const entryId = decodeURIComponent(m[2]);
  page.entries = page.entries.filter((e) => e.id !== entryId);
  if (req.method === "PUT") page.entries.push({ id: entryId, at: Number(body.at), text: String(body.text), updated_at: ++clock });
  page.updated_at = ++clock;
  return { status: 200, body: page };
}

function stubService() {
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      const u = new URL(url);
      const headers = (init.headers ?? {}) as Record<string, string>;
      const req: Sent = {
        method: String(init.method),
        path: u.pathname + u.search,
        auth: headers.Authorization ?? null,
        body: init.body ? JSON.parse(String(init.body)) : null,
      };
      sent.push(req);
      const a = answer(req) ?? service(req);
      if (a === "hang")
        return new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
      return Promise.resolve(new Response(a.body === undefined ? "" : JSON.stringify(a.body), { status: a.status }));
    }),
  );
}

let storage: MemoryStorage;
let win: EventTarget;
let token: string | null;

function makeStore(over: Partial<JournalDeps> = {}) {
  const deps: JournalDeps = {
    ...pageDeps(),
    storage: storage as unknown as Storage,
    win,
    token: async () => token,
    email: async () => "Jane.Doe@Example.com",
    onSignedIn: () => () => {},
    visible: () => true,
    ...over,
  };
  return new JournalStore(deps);
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
};
// A sync asked for, and the one the store may still run after it.
const synced = async (store: JournalStore) => {
  await store.refresh();
  await settle();
};
const writes = () => sent.filter((s) => s.method !== "GET");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 9, 0, 0));
  vi.spyOn(console, "warn").mockImplementation(() => {});
  installFakeHost({ get_auth_token: () => token, get_settings_cmd: () => ({ api_url: PRODUCTION_API_BASE }) });
  storage = new MemoryStorage();
  win = new EventTarget();
  token = jwt({ sub: "u1" });
  sent = [];
  pages = {};
  clock = 1000;
  answer = () => null;
  stubService();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the queue rule", () => {
  const op = (o: Partial<JournalOp> & Pick<JournalOp, "kind">, oid: number) => ({ pageId: "p", oid, t: oid, ...o }) as JournalOp;
  it.each<[string, JournalOp[], JournalOp, number[]]>([
    ["a page write replaces the queued one in its place", [op({ kind: "page", title: "a" } as never, 1), op({ kind: "entry", entryId: "e" } as never, 2)], op({ kind: "page", title: "b" } as never, 3), [3, 2]],
    ["an entry write replaces the queued one of that entry", [op({ kind: "entry", entryId: "e" } as never, 1), op({ kind: "entry", entryId: "f" } as never, 2)], op({ kind: "entry", entryId: "e" } as never, 3), [3, 2]],
    ["an entry delete drops that entry's writes and deletes", [op({ kind: "entry", entryId: "e" } as never, 1), op({ kind: "entry", entryId: "f" } as never, 2), op({ kind: "deleteEntry", entryId: "e" } as never, 3)], op({ kind: "deleteEntry", entryId: "e" } as never, 4), [2, 4]],
    ["a page delete drops everything of that page", [op({ kind: "page" } as never, 1), op({ kind: "entry", entryId: "e" } as never, 2), op({ kind: "page", pageId: "q" } as never, 3)], op({ kind: "deletePage" } as never, 4), [3, 4]],
  ])("%s", (_, queue, next, oids) => {
    expect(enqueue(queue, next).map((o) => o.oid)).toEqual(oids);
  });
});

describe("account keys and ids", () => {
  it.each([
    [jwt({ sub: "u1", user_id: "x" }), "u1"],
    [jwt({ user_id: 42 }), "42"],
    [jwt({ sub: "" }), null],
    [jwt({ email: "a@b" }), null],
    ["not-a-token", null],
    ["a.%%%.b", null],
  ])("token %s gives the account %s", (t, key) => {
    expect(tokenAccount(t)).toBe(key);
  });
  it("an e-mail becomes the key in lower case with other characters as _", () => {
    expect(emailAccount("Jane.Doe@Example.com")).toBe("email-jane_doe_example_com");
  });
  it("a token without sub or user_id falls back to the account's e-mail", async () => {
    token = jwt({ name: "x" });
    const store = makeStore();
    await synced(store);
    expect(storage.getItem(JournalKey.lastAccount)).toBe("email-jane_doe_example_com");
  });
  it.each([
    ["page-1_a", "page-1_a"],
    ["a/b?c", "a-b-c"],
    ["", "x"],
    ["x".repeat(70), "x".repeat(64)],
  ])("older id %j is kept as %j", (id, clean) => {
    expect(cleanId(id)).toBe(clean);
  });
  it.each([
    [1, 5_000],
    [2, 10_000],
    [3, 20_000],
    [6, 160_000],
    [7, 300_000],
    [12, 300_000],
  ])("after %i failures the retry waits %i ms", (n, ms) => {
    expect(retryDelay(n)).toBe(ms);
  });
});

describe("writing", () => {
  it("queues at once and sends in order with the bearer, ids as one encoded segment", async () => {
    const store = makeStore();
    const page = store.create();
    store.rename(page.id, "  Monday  ");
    const withEntry = store.addEntry(page.id, " hello ");
    expect(withEntry.title).toBe("Monday");
    expect(withEntry.entries.map((e) => e.text)).toEqual(["hello"]);
    expect(store.bucketForTests().ops.map((o) => o.kind)).toEqual(["page", "entry"]);
    await synced(store);
    expect(writes().map((w) => [w.method, w.path.split("/").length, w.auth])).toEqual([
      ["PUT", 5, `Bearer ${token}`],
      ["PUT", 7, `Bearer ${token}`],
    ]);
    expect(writes()[0].body).toEqual({ day: "2026-12-17", title: "Monday" });
    expect(store.status()).toMatchObject({ state: "saved", pending: 0, rejected: 0 });
  });

  it("a page id with a slash or dots stays one path segment", async () => {
    storage.setItem(JournalKey.account("u1"), JSON.stringify({ server: { "a/b..": { id: "a/b..", day: "2026-12-17", title: "", entries: [], created_at: 1, updated_at: 1 } }, ops: [], since: 5, seq: 1 }));
    storage.setItem(JournalKey.lastAccount, "u1");
    const store = makeStore();
    store.addEntry("a/b..", "x");
    await synced(store);
    expect(writes()[0].path.startsWith("/api/journal/pages/a%2Fb../entries/")).toBe(true);
  });

  it.each([
    ["", "Nothing to add."],
    ["x".repeat(20_001), "That's too long for one entry (20,000 characters at most)."],
  ])("adding %#: %s", (text, message) => {
    const store = makeStore();
    const page = store.create();
    expect(() => store.addEntry(page.id, text)).toThrow(message);
  });

  it("a page takes 200 entries, the 201st fails; a gone page fails", () => {
    const store = makeStore();
    const page = store.create();
    for (let i = 0; i < 200; i++) store.addEntry(page.id, `e${i}`);
    expect(() => store.addEntry(page.id, "one more")).toThrow("This page is full. Start a new page.");
    expect(store.addEntry(store.create().id, "x".repeat(20_000)).entries).toHaveLength(1);
    expect(() => store.rename("nope", "t")).toThrow("That journal page no longer exists.");
    expect(() => store.deleteEntry("nope", "e")).toThrow("That journal page no longer exists.");
  });

  it("today's page is reused, another day's is not", () => {
    const store = makeStore();
    const first = store.today();
    expect(store.today().id).toBe(first.id);
    vi.setSystemTime(new Date(2026, 11, 18, 9, 0, 0));
    expect(store.today().id).not.toBe(first.id);
    expect(store.list().map((p) => p.day)).toEqual([new Date(2026, 11, 18).getTime(), new Date(2026, 11, 17).getTime()]);
  });
});

describe("what the service answers", () => {
  it("an entry answered 404 sends its page first, then itself; a second 404 refuses it", async () => {
    const store = makeStore();
    const page = store.create();
    await synced(store);
    sent = [];
    answer = (req) => (req.path.includes("/entries/") ? { status: 404 } : null);
    store.addEntry(page.id, "hello");
    await synced(store);
    expect(writes().map((w) => (w.path.includes("/entries/") ? "entry" : "page"))).toEqual(["entry", "page", "entry"]);
    expect(store.bucketForTests().ops).toMatchObject([{ kind: "entry", rejected: true, repaired: true }]);
    expect(console.warn).toHaveBeenCalledWith("[journal] the server refused a entry write (404); kept on this computer");
    expect(store.status()).toMatchObject({ state: "saved", pending: 0, rejected: 1 });
    expect(store.list().find((p) => p.id === page.id)?.entries.map((e) => e.text)).toEqual(["hello"]);
  });

  it.each([400, 413])("a %i refuses the write for good; the rest still goes", async (status) => {
    const store = makeStore();
    const page = store.create();
    await synced(store);
    answer = (req) => ((req.body as { text?: string } | null)?.text === "bad" ? { status } : null);
    store.addEntry(page.id, "bad");
    store.addEntry(page.id, "good");
    await synced(store);
    await synced(store);
    expect(store.status()).toMatchObject({ state: "saved", pending: 0, rejected: 1 });
    expect(writes().filter((w) => (w.body as { text?: string })?.text === "bad")).toHaveLength(1);
  });

  it("a 404 of a delete is done", async () => {
    const store = makeStore();
    const page = store.create();
    await synced(store);
    delete pages[page.id];
    store.deletePage(page.id);
    await settle();
    expect(store.bucketForTests().ops).toEqual([]);
  });

  it("a write's reply page replaces the known page", async () => {
    const store = makeStore();
    const page = store.create();
    answer = (req) =>
      req.method === "PUT"
        ? { status: 200, body: { data: { id: page.id, day: "2026-12-17", title: "From service", entries: [{ id: "x", at: 5, text: "kept", updated_at: 5 }, { id: "y", at: 6, text: "gone", updated_at: 6, deleted: true }], created_at: 1, updated_at: 9 } } }
        : { status: 200, body: { pages: [], now: 1, since: 0 } };
    await settle();
    expect(store.bucketForTests().server[page.id].entries.map((e) => e.id)).toEqual(["x"]);
    expect(store.list()[0].title).toBe("From service");
  });

  it("401 signs the store out and keeps the change", async () => {
    answer = () => ({ status: 401 });
    const store = makeStore();
    store.create();
    await synced(store);
    expect(store.status()).toMatchObject({ state: "signed-out", pending: 1 });
  });

  it("offline: retries after 5 s, then 10 s, then 20 s", async () => {
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("network down"))));
    const store = makeStore();
    store.create();
    store.create();
    await settle();
    expect(store.status()).toMatchObject({ state: "offline", pending: 2 });
    const tries = () => (fetch as unknown as ReturnType<typeof vi.fn>).mock.calls.length;
    // Both writes failed in turn: the second failure set the delay.
    const at: number[] = [];
    let last = tries();
    for (let s = 1; s <= 59; s++) {
      await vi.advanceTimersByTimeAsync(1000);
      if (tries() > last) at.push(s);
      last = tries();
    }
    expect(at).toEqual([10, 30]);
  });

  it("a request with no answer in 20 s counts as offline", async () => {
    answer = () => "hang";
    const store = makeStore();
    store.create();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(store.status().state).toBe("saving");
    await vi.advanceTimersByTimeAsync(1);
    expect(store.status().state).toBe("offline");
  });

  it("a 500 counts as an error and is retried", async () => {
    let n = 0;
    answer = (req) => (req.method !== "GET" && n++ === 0 ? { status: 503 } : null);
    const store = makeStore();
    store.create();
    await settle();
    expect(store.status().state).toBe("error");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(store.status()).toMatchObject({ state: "saved", pending: 0 });
  });
});

describe("pulls", () => {
  it("the first pull is full, the next ones ask since the last now", async () => {
    const store = makeStore();
    await synced(store);
    await synced(store);
    const pulls = sent.filter((r) => r.method === "GET").map((r) => r.path);
    expect(pulls[0]).toBe("/api/journal");
    expect(pulls.length).toBeGreaterThan(2);
    // Each pull since asks from the clock the one before it answered.
    expect(pulls.slice(1)).toEqual(pulls.slice(1).map((_, i) => `/api/journal?since=${1001 + i}`));
  });

  it("merges by updated_at: older pages and entries are ignored, deleted ones removed", async () => {
    const page = (id: string, updated: number, entries: unknown[], extra = {}) => ({ id, day: "2026-12-16", title: id, entries, created_at: 1, updated_at: updated, ...extra });
    const pulls = [
      { pages: [page("a", 10, [{ id: "e1", at: 1, text: "one", updated_at: 10 }, { id: "e2", at: 2, text: "two", updated_at: 10 }]), page("b", 10, [])], now: 1 },
      {
        pages: [
          page("a", 11, [{ id: "e1", at: 1, text: "old", updated_at: 9 }, { id: "e2", at: 2, text: "", updated_at: 11, deleted: true }, { id: "e3", at: 0, text: "three", updated_at: 11 }]),
          page("b", 9, [], { title: "stale" }),
          page("c", 1, [], { deleted: true }),
        ],
        now: 2,
      },
      { pages: [page("b", 12, [], { deleted: true })], now: 3 },
    ];
    let current = pulls[0];
    answer = () => ({ status: 200, body: current });
    const store = makeStore();
    await synced(store);
    current = pulls[1];
    await synced(store);
    const view = Object.fromEntries(store.list().map((p) => [p.id, [p.title, p.entries.map((e) => e.text)]]));
    expect(view).toEqual({ a: ["a", ["three", "one"]], b: ["b", []] });
    current = pulls[2];
    await synced(store);
    expect(store.list().map((p) => p.id)).toEqual(["a"]);
  });
});

describe("buckets", () => {
  const older = [
    { id: "old page/1", day: new Date(2025, 0, 2, 15).getTime(), title: "T".repeat(250), updatedAt: 77, entries: [{ id: "e 1", at: 5, text: " hi " }, { id: "e2", at: 6, text: "   " }] },
    { id: 7, entries: [] },
    { id: "no-entries", entries: null },
  ];

  it("the older journal is imported once into the first bucket loaded, and its key removed", async () => {
    storage.setItem(JournalKey.older, JSON.stringify(older));
    const store = makeStore();
    const local = JSON.parse(storage.getItem(JournalKey.account(""))!);
    expect(storage.getItem(JournalKey.older)).toBeNull();
    expect(local.migrated).toBe(true);
    expect(local.ops.map((o: JournalOp) => [o.kind, o.pageId, o.t])).toEqual([
      ["page", "old-page-1", 77],
      ["entry", "old-page-1", 77],
    ]);
    expect(local.ops[0]).toMatchObject({ day: "2025-01-02", title: "T".repeat(200) });
    expect(local.ops[1]).toMatchObject({ entryId: "e-1", at: 5, text: " hi " });
    // Signing in moves the local queue into the account's bucket.
    await synced(store);
    expect(storage.getItem(JournalKey.account(""))).toBeNull();
    expect(storage.getItem(JournalKey.lastAccount)).toBe("u1");
    expect(writes().map((w) => w.method)).toEqual(["PUT", "PUT"]);
    expect(Object.values(pages).map((p) => [p.id, p.entries.map((e) => e.text)])).toEqual([["old-page-1", [" hi "]]]);
    // A window opened later imports nothing again.
    const later = makeStore();
    expect(later.bucketForTests().ops).toEqual([]);
    expect(later.list().map((p) => p.id)).toEqual(["old-page-1"]);
  });

  it("changes made signed out wait in the last account's bucket", async () => {
    const store = makeStore();
    await synced(store);
    token = null;
    store.create();
    await settle();
    expect(store.status()).toMatchObject({ state: "signed-out", pending: 1 });
    expect(JSON.parse(storage.getItem(JournalKey.account("u1"))!).ops).toHaveLength(1);
    token = jwt({ sub: "u1" });
    await synced(store);
    expect(store.status()).toMatchObject({ state: "saved", pending: 0 });
  });

  it.each(["{", "[]", '{"server":[],"ops":[]}', '{"server":{},"ops":{}}'])("a malformed bucket %s reads as fresh", (text) => {
    storage.setItem(JournalKey.account(""), text);
    expect(makeStore().list()).toEqual([]);
  });

  it("another window's change of the bucket in use is taken and told", () => {
    const store = makeStore();
    const seen = vi.fn();
    store.subscribe(seen);
    const other = { server: {}, ops: [{ kind: "page", pageId: "w2", day: "2026-12-17", title: "From the other window", oid: 1, t: 5 }], since: 0, seq: 2 };
    const ev = Object.assign(new Event("storage"), { key: JournalKey.account(""), newValue: JSON.stringify(other) });
    win.dispatchEvent(ev);
    expect(seen).toHaveBeenCalled();
    expect(store.list().map((p) => p.title)).toEqual(["From the other window"]);
  });

  it("the status starts saving, and is cached until the next change", () => {
    const store = makeStore();
    const first = store.status();
    expect(first).toEqual({ state: "saving", pending: 0, rejected: 0, lastSyncedAt: null });
    expect(store.status()).toBe(first);
    store.create();
    expect(store.status()).not.toBe(first);
  });
});
