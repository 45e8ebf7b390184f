import { describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { markTextPainted } from "./paintMark";

describe("the painted mark", () => {
  it("is said once per page and kind, after the second frame, with the wall-clock time", async () => {
    const host = installFakeHost({ app_log_cmd: () => null });
    const frames: (() => void)[] = [];
    const frame = (f: () => void) => frames.push(f);
    markTextPainted("history", frame);
    markTextPainted("history", frame);
    expect(frames.length).toBe(1);
    frames.shift()!();
    expect(host.calls.length).toBe(0);
    const before = Date.now();
    frames.shift()!();
    await Promise.resolve();
    const logged = host.calls.map((c) => String(c.args.message));
    expect(logged.length).toBe(1);
    const m = /^\[page\] history text painted at (\d+) \(\d+ ms after the page began\)$/.exec(logged[0]);
    expect(m).not.toBeNull();
    expect(Number(m![1])).toBeGreaterThanOrEqual(before);
    markTextPainted("onboarding", frame);
    expect(frames.length).toBe(1);
  });
});
