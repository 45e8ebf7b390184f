import { describe, expect, it } from "vitest";
import { subscribe } from "./events";

// A host whose subscriptions complete only when the test says so.
function slowHost() {
  const handlers: ((e: { event: string; payload: unknown }) => void)[] = [];
  const pending: (() => void)[] = [];
  let released = 0;
  (globalThis as unknown as { window: object }).window = {
    __TALVORUNA__: {
      listen: (_: string, h: (e: { event: string; payload: unknown }) => void) =>
        new Promise((resolve) => {
          handlers.push(h);
          pending.push(() => resolve(() => released++));
        }),
    },
  };
  return {
    fire: (payload: unknown) => handlers.forEach((h) => h({ event: "x", payload })),
    complete: async () => {
      pending.splice(0).forEach((p) => p());
      await new Promise((r) => setTimeout(r, 0));
    },
    released: () => released,
  };
}

describe("event subscriptions", () => {
  it("a view that unmounts before the subscription exists releases it once it does", async () => {
    const host = slowHost();
    const got: unknown[] = [];
    const release = subscribe("history-changed", (p) => got.push(p));
    release();
    host.fire("early");
    await host.complete();
    expect(host.released()).toBe(1);
    expect(got).toEqual([]);
  });

  it("delivers in arrival order until released, and releases once", async () => {
    const host = slowHost();
    const got: unknown[] = [];
    const release = subscribe("audio-level", (p) => got.push(p));
    await host.complete();
    host.fire(1);
    host.fire(2);
    release();
    release();
    host.fire(3);
    expect(got).toEqual([1, 2]);
    expect(host.released()).toBe(1);
  });
});
