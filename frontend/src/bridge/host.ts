// The page side of the bridge to the back-end. The window host injects
// `window.__TALVORUNA__` before any page script runs; this module gives it
// types and the few shapes the views use.
import type { CommandName, EventName } from "./commands";

export type Unlisten = () => void;

export interface PageEvent<T> {
  event: string;
  payload: T;
}

interface HostChannel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
}

interface HostBridge {
  readonly label: string;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  op<T>(operation: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: PageEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  Channel: new <T>() => HostChannel<T>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __TALVORUNA__?: HostBridge;
  }
}

const MISSING = "The page bridge is not available.";

function bridge(): HostBridge {
  const b = window.__TALVORUNA__;
  if (!b) throw MISSING;
  return b;
}

// A command by name (from the one table of names) with one camelCase
// argument object. Rejects with the back-end's sentence as a plain string.
export function invoke<T>(command: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke<T>(command, args);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// A framework operation of the host (window, app, process, link, updater).
export function op<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().op<T>(operation, args);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

export function listen<T>(event: EventName | `window:${string}`, handler: (e: PageEvent<T>) => void): Promise<Unlisten> {
  try {
    return bridge().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

export const emit = (event: EventName, payload?: unknown) => op<void>("event:emit", { event, payload });
export const emitTo = (label: string, event: EventName, payload?: unknown) =>
  op<void>("event:emit_to", { label, event, payload });

// A channel for a streaming command: pass it in the argument object (the
// commands take it as `onEvent`); messages arrive until the call settles.
export function channel<T>(onMessage: (message: T) => void): HostChannel<T> {
  const ch = new (bridge().Channel)<T>();
  ch.onmessage = onMessage;
  return ch;
}

export const windowLabel = () => window.__TALVORUNA__?.label ?? "";

// Operations on the page's own window.
export interface Position {
  x: number;
  y: number;
}
export interface DropNotice {
  paths: string[];
  position: Position;
}
export const startDragging = () => op<void>("window:start_dragging");
// What a double click on a drag area does: maximise the window or restore it.
export const toggleMaximize = () => op<void>("window:internal_toggle_maximize");
export const outerPosition = () => op<Position>("window:outer_position");
export const onMoved = (handler: (p: Position) => void) =>
  listen<Position>("window:moved", (e) => handler(e.payload));
export const onFileDrop = (kind: "enter" | "over" | "leave" | "drop", handler: (d: DropNotice) => void) =>
  listen<DropNotice>(`window:drag-${kind}`, (e) => handler(e.payload));

// A local file as an address the page may load (only saved recordings are served).
export const convertFileSrc = (path: string) => bridge().convertFileSrc(path);

export const openUrl = (url: string) => op<void>("opener:open_url", { url });
export const exitApp = (code = 0) => op<void>("process:exit", { code });
export const relaunch = () => op<void>("process:restart");
export const appVersion = () => op<string>("app:version");
