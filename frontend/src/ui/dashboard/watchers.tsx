// State watchers of the dashboard's pages: each loads a piece of back-end
// state when its view mounts and loads it again when the back-end says it
// changed. They report a failed load as error text and never throw.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  checkAccessibilityPermission,
  customWords,
  getSettings,
  ghostLocked,
  openPermissionSettings,
  resetAccessibility,
  saveCustomWords,
  type Settings,
} from "../../bridge/api";
import { subscribe } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { invoke, type Commands, type EventName, type Events } from "../../bridge/host";
import { loadPlatformInfo } from "../../bridge/platform";
import { WORDS_CHANGED } from "../../bridge/storage";
import { mergeRecordings, type CloudRecording, type RecordingRow } from "./kit";

export const HISTORY_RELOAD_MS = 250;
export const ACCESSIBILITY_RECHECK_MS = 3000;

// One handler on each of a list of back-end events. The subscriptions are
// made again when the handler or the names change.
export function useEventSubscriptions(names: readonly EventName[], handler: (name: EventName, payload: unknown) => void): void {
  const key = names.join("|");
  useEffect(() => {
    const drops = (key === "" ? [] : (key.split("|") as EventName[])).map((name) =>
      subscribe(name, (p: Events[typeof name]) => handler(name, p)),
    );
    return () => drops.forEach((d) => d());
  }, [key, handler]);
}

// Runs `load` now and whenever `reload` is called; answers after unmount are dropped.
function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

export function useGhostLock(): boolean {
  const [locked, setLocked] = useState(false);
  const live = useLive();
  useEffect(() => {
    ghostLocked().then(
      (v) => live.current && setLocked(v === true),
      () => live.current && setLocked(false),
    );
  }, []);
  const onEvent = useCallback((_: EventName, p: unknown) => setLocked(p === true), []);
  useEventSubscriptions(["ghost-lock-changed"], onEvent);
  return locked;
}

export type HistoryEntry = Commands["get_history_cmd"]["reply"][number];
const getHistory = () => invoke("get_history_cmd");
const HISTORY_EVENTS: readonly EventName[] = ["transcription-result", "recording-recovered", "history-changed"];

export interface HistoryWatch {
  entries: HistoryEntry[] | null;
  setEntries: (entries: HistoryEntry[] | null) => void;
  error: string | null;
  reload: () => void;
}

// History entries newest first. Each event schedules its own load, so a
// burst of events causes as many loads.
export function useHistoryWatcher(): HistoryWatch {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const reload = useCallback(() => {
    getHistory().then(
      (list) => {
        if (!live.current) return;
        setEntries([...(Array.isArray(list) ? list : [])].reverse());
        setError(null);
      },
      (e) => live.current && setError(failureText(e)),
    );
  }, []);
  useEffect(() => {
    reload();
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, [reload]);
  const onEvent = useCallback(() => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      reload();
    }, HISTORY_RELOAD_MS);
    timers.current.add(t);
  }, [reload]);
  useEventSubscriptions(HISTORY_EVENTS, onEvent);
  return { entries, setEntries, error, reload };
}

// Saved-call records as the recordings watcher reads them.
interface SessionRecord {
  id: string;
  title?: string | null;
  shared?: boolean;
}
const RECORDING_EVENTS: readonly EventName[] = ["recording-ready", "interview-stopped", "saved-audio-transcribed", "cloud-audio-changed"];

export interface RecordingsWatch {
  rows: RecordingRow[] | null;
  titles: Record<string, string>;
  shared: Set<string>;
  markShared: (id: string, on: boolean) => void;
  error: string | null;
  reload: () => void;
}

export function useRecordingsWatcher(includeCloud = false): RecordingsWatch {
  const [rows, setRows] = useState<RecordingRow[] | null>(null);
  const [titles, setTitles] = useState<Record<string, string>>({});
  const [shared, setShared] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  const reload = useCallback(() => {
    const cloud = includeCloud
      ? invoke("list_cloud_recordings").then(
          // The listing comes as {available, recordings}.
          (c) => (Array.isArray(c?.recordings) ? (c.recordings as CloudRecording[]) : []),
          () => [] as CloudRecording[],
        )
      : Promise.resolve([] as CloudRecording[]);
    Promise.all([invoke("list_recordings"), cloud]).then(
      ([local, c]) => {
        if (!live.current) return;
        setRows(mergeRecordings((Array.isArray(local) ? local : []) as RecordingRow[], c));
        setError(null);
      },
      (e) => {
        if (!live.current) return;
        setRows((r) => r ?? []);
        setError(failureText(e));
      },
    );
    invoke("list_session_records").then(
      (records) => {
        if (!live.current || !Array.isArray(records)) return;
        const t: Record<string, string> = {};
        const s = new Set<string>();
        for (const r of records as SessionRecord[]) {
          if (typeof r?.title === "string" && r.title !== "") t[r.id] = r.title;
          if (r?.shared === true) s.add(r.id);
        }
        setTitles(t);
        setShared(s);
      },
      () => {},
    );
  }, [includeCloud]);
  useEffect(() => reload(), [reload]);
  useEventSubscriptions(RECORDING_EVENTS, reload);
  const markShared = useCallback((id: string, on: boolean) => {
    setShared((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);
  return { rows, titles, shared, markShared, error, reload };
}

const SETTINGS_EVENTS: readonly EventName[] = ["mode-changed", "ghost-mode-changed", "agent-mode-changed"];
export interface SettingsWatch {
  settings: Settings | null;
  setSettings: (s: Settings | null) => void;
  error: string | null;
  reload: () => void;
}
export function useSettingsWatcher(): SettingsWatch {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  const reload = useCallback(() => {
    getSettings().then(
      (s) => {
        if (!live.current) return;
        setSettings(s);
        setError(null);
      },
      (e) => live.current && setError(failureText(e)),
    );
  }, []);
  useEffect(() => reload(), [reload]);
  useEventSubscriptions(SETTINGS_EVENTS, reload);
  return { settings, setSettings, error, reload };
}

export type AccessibilityState = "checking" | "ok" | "missing";
export interface AccessibilityWatch {
  state: AccessibilityState;
  resetting: boolean;
  open: () => void;
  reset: () => void;
}
export function useAccessibilityWatcher(): AccessibilityWatch {
  const [state, setState] = useState<AccessibilityState>("checking");
  const [resetting, setResetting] = useState(false);
  const live = useLive();
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = async () => {
      const info = await loadPlatformInfo();
      const granted = !info.needsAccessibility || (await checkAccessibilityPermission().catch(() => true));
      if (!live.current) return;
      setState(granted ? "ok" : "missing");
      if (!granted) timer = setTimeout(check, ACCESSIBILITY_RECHECK_MS);
    };
    void check();
    return () => {
      if (timer) clearTimeout(timer);
    };
  }, []);
  const open = useCallback(() => {
    openPermissionSettings("accessibility").catch(() => {});
  }, []);
  const reset = useCallback(() => {
    setResetting(true);
    resetAccessibility().then(
      (ok) => {
        if (!live.current) return;
        if (ok === true) setState("ok");
        setResetting(false);
      },
      () => live.current && setResetting(false),
    );
  }, []);
  return { state, resetting, open, reset };
}

export interface CustomWordsWatch {
  words: string[] | null;
  error: string | null;
  save: (words: string[]) => void;
}

// The custom words of the back-end; a save reloads every other word list
// of this window.
export function useCustomWords(): CustomWordsWatch {
  const [words, setWords] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  useEffect(() => {
    const load = () => {
      customWords().then(
        (w) => live.current && setWords(Array.isArray(w) ? w : []),
        () => live.current && setWords([]),
      );
    };
    load();
    window.addEventListener(WORDS_CHANGED, load);
    return () => window.removeEventListener(WORDS_CHANGED, load);
  }, []);
  const save = useCallback((list: string[]) => {
    setWords(list);
    setError(null);
    saveCustomWords(list).then(
      () => window.dispatchEvent(new Event(WORDS_CHANGED)),
      (e) => live.current && setError(`Couldn't save your words: ${failureText(e)}`),
    );
  }, []);
  return { words, error, save };
}
