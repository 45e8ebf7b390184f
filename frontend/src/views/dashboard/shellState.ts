// The dashboard shell's state units: who is signed in, the update on offer
// and the announcements, kept apart from the views so each reads alone.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  checkForUpdate,
  getAuthToken,
  hasAuthTokenMarker,
  logout,
  readAccountState,
  reportUpdateFailure,
  type AvailableUpdate,
  type User,
} from "../../bridge/api";
import { subscribe, useEvent } from "../../bridge/events";
import { invoke, relaunch } from "../../bridge/host";
import { readStored, removeStored, writeStored } from "../../bridge/storage";

export type SignIn = { state: "loading" } | { state: "signed-out" } | { state: "signed-in"; user: User | null; offline: boolean };

// One sign-in check: the marker, the token, then the account record. Only a
// signed-out answer of the account record (status 401) signs out; the
// record failing otherwise leaves the user signed in, offline.
// `marked` runs once the marker says someone is signed in, before the token
// and the record are read.
export async function checkSignIn(marked: () => void = () => {}): Promise<SignIn> {
  try {
    if (!(await hasAuthTokenMarker())) return { state: "signed-out" };
    marked();
    const token = await getAuthToken();
    if (!token) return { state: "signed-out" };
    const { user, signedOut } = await readAccountState();
    if (signedOut) {
      await logout().catch(() => {});
      return { state: "signed-out" };
    }
    return { state: "signed-in", user, offline: user === null };
  } catch {
    return { state: "signed-out" };
  }
}

// The account record last read, kept for the next opening (no secret: the
// token stays in the keyring).
export const ACCOUNT_KEY = "tvr.v2.lastAccount";
const isAccount = (v: unknown): v is User => typeof v === "object" && v !== null && !Array.isArray(v);

export function useSignIn(): [SignIn, () => void] {
  const [state, setState] = useState<SignIn>({ state: "loading" });
  const seq = useRef(0);
  const check = useCallback(() => {
    const mine = ++seq.current;
    // The token comes from the keyring and the record from the service,
    // which may take seconds: once the marker says someone is signed in, the
    // window shows its pages with the account last seen (or none yet), and
    // the check's answer then replaces it.
    const known = readStored<User | null>(ACCOUNT_KEY, null, isAccount);
    const early = () => {
      if (mine === seq.current) setState((s) => (s.state === "loading" ? { state: "signed-in", user: known, offline: false } : s));
    };
    void checkSignIn(early).then((s) => {
      if (mine !== seq.current) return;
      if (s.state === "signed-in" && s.user) writeStored(ACCOUNT_KEY, s.user);
      if (s.state === "signed-out") removeStored(ACCOUNT_KEY);
      setState(s);
    });
  }, []);
  useEffect(() => {
    check();
    return () => {
      seq.current = -1;
    };
  }, [check]);
  useEvent("auth-token-received", check);
  const signOut = useCallback(() => {
    seq.current++;
    removeStored(ACCOUNT_KEY);
    setState({ state: "signed-out" });
  }, []);
  return [state, signOut];
}

export interface UpdateWatch {
  update: { version: string; mandatory: boolean } | null;
  installing: boolean;
  failed: boolean;
  dismissed: boolean;
  install: () => void;
  dismiss: () => void;
}

// The update the framework offers, checked on mount and on every
// update-available and update-required event. A check that finds nothing
// keeps an update found before.
export function useUpdateWatcher(): UpdateWatch {
  const found = useRef<AvailableUpdate | null>(null);
  const [update, setUpdate] = useState<UpdateWatch["update"]>(null);
  const [installing, setInstalling] = useState(false);
  const [failed, setFailed] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const live = useRef(true);
  const check = useCallback(() => {
    checkForUpdate().then(
      (u) => {
        if (!u || !live.current) return;
        found.current = u;
        setUpdate({ version: u.version, mandatory: u.mandatory });
      },
      (e) => reportUpdateFailure("check", e),
    );
  }, []);
  useEffect(() => {
    live.current = true;
    check();
    const drops = [subscribe("update-available", check), subscribe("update-required", check)];
    return () => {
      live.current = false;
      drops.forEach((d) => d());
    };
  }, [check]);
  const install = useCallback(() => {
    const u = found.current;
    if (!u) return;
    setInstalling(true);
    setFailed(false);
    u.downloadAndInstall()
      .then(() => relaunch())
      .catch((e) => {
        void reportUpdateFailure("install", e);
        if (!live.current) return;
        setInstalling(false);
        setFailed(true);
      });
  }, []);
  return { update, installing, failed, dismissed, install, dismiss: () => setDismissed(true) };
}

export interface Announcement {
  id: string;
  kind: string;
  title: string;
  body: string;
  link_url?: string | null;
  link_label?: string | null;
}

export const DISMISSED_KEY = "tvr.announcements.dismissed";
export const DISMISSED_LIMIT = 50;
export const ANNOUNCEMENTS_EVERY_MS = 30 * 60 * 1000;

const isIdList = (v: unknown): v is string[] => Array.isArray(v);
export const dismissedIds = () => readStored<string[]>(DISMISSED_KEY, [], isIdList).filter((x) => typeof x === "string");
export function dismissAnnouncement(id: string): string[] {
  const next = [id, ...dismissedIds().filter((x) => x !== id)].slice(0, DISMISSED_LIMIT);
  writeStored(DISMISSED_KEY, next);
  return next;
}

// The announcements, on mount, every 30 minutes and when the window gains focus.
export function useAnnouncements(): Announcement[] {
  const [list, setList] = useState<Announcement[]>([]);
  useEffect(() => {
    let live = true;
    const load = () =>
      invoke("list_announcements").then(
        (a) => live && setList(Array.isArray(a) ? a : []),
        () => live && setList([]),
      );
    void load();
    const timer = setInterval(load, ANNOUNCEMENTS_EVERY_MS);
    window.addEventListener("focus", load);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", load);
    };
  }, []);
  return list;
}

// The body as shown: "- " or "* " at a line's start becomes a bullet.
export const bulletBody = (body: string) => body.replace(/^ *[-*] /gm, "• ");
export const isLongBody = (body: string) => body.length > 220 || body.split("\n").length > 3;

export const KIND_LABELS: Record<string, string> = { whats_new: "What's new", info: "News", heads_up: "Heads-up" };
