// A stand-in for the window host's bridge in unit tests: commands answer from
// a table of handlers (a missing one rejects as the host does), and every
// call is recorded.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { name: string; args: Record<string, unknown> }[];
  ops: { name: string; args: Record<string, unknown> }[];
  handle(name: string, handler: Handler): void;
  namesCalled(): string[];
  // Delivers a back-end event to the page's listeners.
  fire(event: string, payload?: unknown): void;
  // The page events the page emitted, in order.
  emitted(): { event: string; payload: unknown }[];
}

export function installFakeHost(handlers: Record<string, Handler> = {}, opHandlers: Record<string, Handler> = {}): FakeHost {
  const table = new Map(Object.entries(handlers));
  const host: FakeHost = {
    calls: [],
    ops: [],
    handle: (name, handler) => table.set(name, handler),
    namesCalled: () => host.calls.map((c) => c.name),
    fire: (event, payload) => {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, payload });
    },
    emitted: () =>
      host.ops
        .filter((o) => o.name === "event:emit")
        .map((o) => ({ event: String(o.args.event), payload: o.args.payload })),
  };
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  let nextChannel = 1;
  const bridge = {
    label: "dashboard",
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      host.calls.push({ name, args });
      const h = table.get(name);
      if (!h) throw `Command ${name} not found`;
      return h(args);
    },
    op: async (name: string, args: Record<string, unknown> = {}) => {
      host.ops.push({ name, args });
      const h = opHandlers[name] ?? (name.startsWith("event:") ? () => null : undefined);
      if (!h) throw `${name} is not available`;
      return h(args);
    },
    listen: async (event: string, fn: (e: { event: string; payload: unknown }) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(fn);
      return () => set.delete(fn);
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
