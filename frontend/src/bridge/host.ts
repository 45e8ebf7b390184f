// The page side of the bridge to the back-end. The window host injects
// `window.__TALVORUNA__` before any page script runs; this module gives it
// types and the few shapes the views use. Command and event names, their
// arguments, replies and payloads come from the module generated from the
// back-end's declarations (../generated/commands.ts).
import { LASTING_EVENTS, type CommandFailure, type CommandName, type Commands, type ErrorCode, type EventName, type Events } from "../generated/commands";

export type { CommandFailure, CommandName, Commands, ErrorCode, EventName, Events };
export type Unlisten = () => void;

export interface PageEvent<T> {
  event: string;
  payload: T;
  // The latest state the host held for an event of a lasting kind, handed
  // to a handler that started listening after it was sent.
  replayed?: boolean;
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

// The arguments of a generated command: optional when it takes none.
type ArgsOf<K extends CommandName> =
  Record<string, never> extends Commands[K]["args"] ? [args?: Commands[K]["args"]] : [args: Commands[K]["args"]];

// What a promise of the bridge rejects with when the bridge itself fails.
const bridgeFailure = (e: unknown): CommandFailure => ({ code: "failed", message: String(e) });

// A command by name with one camelCase argument object; the name, the
// arguments and the reply are the generated module's. A failed command
// rejects with {code, message} (CommandFailure).
export function invoke<K extends CommandName>(command: K, ...args: ArgsOf<K>): Promise<Commands[K]["reply"]> {
  try {
    return bridge().invoke<Commands[K]["reply"]>(command, args[0] ?? {});
  } catch (e) {
    return Promise.reject(bridgeFailure(e));
  }
}

// A framework operation of the host (window, app, process, link, updater).
export function op<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().op<T>(operation, args);
  } catch (e) {
    return Promise.reject(bridgeFailure(e));
  }
}

// The host's own events about the page's window ("window:moved").
type WindowEventName = `window:${string}`;
function listenHost<T>(event: string, handler: (e: PageEvent<T>) => void): Promise<Unlisten> {
  try {
    return bridge().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(bridgeFailure(e));
  }
}

// An event by name, with its generated payload type.
export const listen = <K extends EventName>(event: K, handler: (e: PageEvent<Events[K]>) => void): Promise<Unlisten> =>
  listenHost<Events[K]>(event, handler);
const listenWindow = <T>(event: WindowEventName, handler: (e: PageEvent<T>) => void) => listenHost<T>(event, handler);

// The payload argument of an event: none for an event that carries null.
type PayloadOf<K extends EventName> = null extends Events[K] ? [payload?: Events[K]] : [payload: Events[K]];
// A lasting event's latest payload is kept by the host for pages that load later.
export const emit = <K extends EventName>(event: K, ...payload: PayloadOf<K>) =>
  op<void>("event:emit", { event, payload: payload[0] ?? null, ...(LASTING_EVENTS.includes(event) ? { lasting: true } : {}) });
export const emitTo = <K extends EventName>(label: string, event: K, ...payload: PayloadOf<K>) =>
  op<void>("event:emit_to", { label, event, payload: payload[0] ?? null });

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
  listenWindow<Position>("window:moved", (e) => handler(e.payload));
export const onFileDrop = (kind: "enter" | "over" | "leave" | "drop", handler: (d: DropNotice) => void) =>
  listenWindow<DropNotice>(`window:drag-${kind}`, (e) => handler(e.payload));

// A local file as an address the page may load (only saved recordings are served).
export const convertFileSrc = (path: string) => bridge().convertFileSrc(path);

export const openUrl = (url: string) => op<void>("opener:open_url", { url });
export const exitApp = (code = 0) => op<void>("process:exit", { code });
export const relaunch = () => op<void>("process:restart");
export const appVersion = () => op<string>("app:version");
