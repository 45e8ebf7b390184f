import { describe, expect, it } from "vitest";
import { extraHeight, morphEase, outlinePath } from "./floatLogic";

describe("floating button layout", () => {
  it.each([0, 0.25, 0.5, 0.75, 1])("the two-ball backdrop is 44 x 70 at morph %f", (m) => {
    const o = outlinePath(36 - 16 * m, 20 + 16 * m, 4);
    expect([o.width, Math.round(o.height * 100) / 100]).toEqual([44, 70]);
    expect(o.d).toMatch(/^M [\d.]+ [\d.]+ C .* A .* C .* A .* Z$/);
  });

  it("one ball gives a 44 x 44 circle, and the ghost outline (padding 7) lies 3 px outside it", () => {
    expect([outlinePath(36, null, 4).width, outlinePath(36, null, 4).height]).toEqual([44, 44]);
    const ghost = outlinePath(36, 20, 7);
    expect([ghost.width, ghost.height]).toEqual([50, 76]);
  });

  it.each([
    [true, "sending", false, 30],
    [true, "waiting", true, 72],
    [false, "none", true, 44],
    [false, "none", false, 0],
  ])("extra height with pill %s, phase %s, status row %s is %i", (pill, phase, row, h) => {
    expect(extraHeight(pill as boolean, { phase: phase as string, why: null }, row as boolean)).toBe(h);
  });

  it("the morph curve eases in and out, never going back", () => {
    const samples = Array.from({ length: 21 }, (_, i) => morphEase(i / 20));
    expect([samples[0], samples[20]]).toEqual([0, 1]);
    expect(samples[2]).toBeLessThan(0.05);
    expect(samples[18]).toBeGreaterThan(0.95);
    expect(samples.every((v, i) => i === 0 || v >= samples[i - 1])).toBe(true);
  });
});
