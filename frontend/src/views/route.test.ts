import { describe, expect, it } from "vitest";
import { overlayViewFor, rootViewFor, viewParam } from "./route";

describe("view routing", () => {
  it.each([
    ["?view=preview", "preview", "none"],
    ["?view=welcome", "welcome", "none"],
    ["?view=dashboard&page=calls&call=abc", "dashboard", "none"],
    ["?view=popover", "popover", "none"],
    ["?view=tour", "tour", "none"],
    ["?view=float", "overlay", "float"],
    ["?view=island", "overlay", "island"],
    ["?view=somethingelse", "overlay", "none"],
    ["", "overlay", "none"],
    ["?view=", "overlay", "none"],
  ])("%s starts %s (overlay %s)", (search, root, overlay) => {
    const view = viewParam(search);
    expect(rootViewFor(view)).toBe(root);
    if (root === "overlay") expect(overlayViewFor(view)).toBe(overlay);
  });
});
