// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../../testing/fakeHost";
import { DictationPreview } from "./DictationPreview";

let root: HTMLElement;
afterEach(() => render(null, root));

const shown = () => ({
  text: root.querySelector(".pv-text")?.textContent,
  dot: (root.querySelector(".pv-dot") as HTMLElement).style.backgroundColor,
  blinks: root.querySelector(".pv-dot")!.classList.contains("pv-blink"),
});

describe("dictation preview strip", () => {
  it.each([
    ["before any event", null, { text: "Listening…", dot: "var(--tvr-rec, #ef4444)", blinks: true }],
    ["an error without a message", { state: "error", message: "" }, { text: "Couldn't finish — using the backup transcriber", dot: "#f59e0b", blinks: false }],
    ["an error with its message", { state: "error", message: "Finishing with the backup transcriber…" }, { text: "Finishing with the backup transcriber…", dot: "#f59e0b", blinks: false }],
    ["final and partial text", { state: "listening", final: "Hello ", partial: "wor" }, { text: "Hello wor", dot: "var(--tvr-rec, #ef4444)", blinks: true }],
    ["finishing", { state: "finishing", final: "Hi" }, { text: "Hi", dot: "var(--tvr-rec, #ef4444)", blinks: false }],
    ["done and empty", { state: "done", final: "" }, { text: "Listening…", dot: "#22c55e", blinks: false }],
  ])("%s", async (_, update, expected) => {
    const host = installFakeHost();
    root = document.createElement("div");
    await act(async () => render(<DictationPreview />, root));
    await act(async () => {
      await Promise.resolve();
    });
    if (update) act(() => host.fire("dictation-preview", update));
    const got = shown();
    expect({ ...got, dot: got.dot.replace(/\s/g, "").toLowerCase() }).toEqual({ ...expected, dot: expected.dot.replace(/\s/g, "").toLowerCase() });
  });
});
