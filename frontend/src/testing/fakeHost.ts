// A stand-in for the window host's bridge in unit tests: commands answer from
// a table of handlers (a missing one rejects as the host does), and every
// call is recorded. A failed command rejects as the host's does, with
// {code, message}: a handler throws failure(code, message), or a plain
// sentence, which fails with the code "failed".
import type { CommandFailure, ErrorCode } from "../generated/commands";

type Handler = (args: Record<string, unknown>) => unknown;

export const failure = (code: ErrorCode, message: string): CommandFailure => ({ code, message });

const asFailure = (e: unknown): CommandFailure =>
  e && typeof e === "object" && "code" in e && "message" in e
    ? (e as CommandFailure)
    : failure("failed", e instanceof Error ? e.message : String(e));

export interface FakeHost {
  calls: { name: string; args: Record<string, unknown> }[];
  ops: { name: string; args: Record<string, unknown> }[];
  handle(name: string, handler: Handler): void;
  namesCalled(): string[];
  // Delivers a back-end event to the page's listeners; `replayed` as the host
  // marks the latest state of a lasting event handed to a late listener.
  fire(event: string, payload?: unknown, replayed?: boolean): void;
  // The page events the page emitted, in order ("event:emit" operations).
  emitted(): { event: string; payload: unknown }[];
  label: string;
}

export function installFakeHost(handlers: Record<string, Handler> = {}, opHandlers: Record<string, Handler> = {}): FakeHost {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown; replayed?: boolean }) => void>>();
  const host: FakeHost = {
    calls: [],
    ops: [],
    label: "dashboard",
    handle: (name, handler) => table.set(name, handler),
    namesCalled: () => host.calls.map((c) => c.name),
    fire: (event, payload = null, replayed = false) => {
      for (const l of [...(listeners.get(event) ?? [])]) l(replayed ? { event, payload, replayed } : { event, payload });
    },
    emitted: () =>
      host.ops
        .filter((o) => o.name === "event:emit")
        .map((o) => ({ event: String(o.args.event), payload: o.args.payload })),
  };
  let nextChannel = 1;
  const bridge = {
    get label() {
      return host.label;
    },
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      host.calls.push({ name, args });
      const h = table.get(name);
      if (!h) throw failure("unknown_command", `command ${name} not found`);
      try {
        return await h(args);
      } catch (e) {
        throw asFailure(e);
      }
    },
    op: async (name: string, args: Record<string, unknown> = {}) => {
      host.ops.push({ name, args });
      const h = opHandlers[name] ?? (name.startsWith("event:") ? () => null : undefined);
      if (!h) throw failure("failed", `${name} is not available`);
      let r: unknown;
      try {
        r = await h(args);
      } catch (e) {
        throw asFailure(e);
      }
      // A page event emitted to all windows reaches this page too.
      if (name === "event:emit") host.fire(String(args.event), args.payload);
      return r;
    },
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emit: async () => {},
    emitTo: async () => {},
    Channel: class {
      readonly id = nextChannel++;
      onmessage: (m: unknown) => void = () => {};
    },
    convertFileSrc: (p: string) => p,
  };
  const g = globalThis as unknown as { window?: Record<string, unknown> };
  g.window ??= {};
  g.window.__TALVORUNA__ = bridge;
  return host;
}
