import { describe, expect, it } from "vitest";
import { failure, installFakeHost } from "../testing/fakeHost";
import { transcribeFailureText, UNREACHABLE_TEXT } from "../views/welcome/steps";
import { setAutoPaste, startInterview, stopAndTranscribe } from "./api";
import { failureCode, failureText } from "./failures";

// Failures as the back-end gives them (code and sentence), and what the page
// reads of each: the code it decides by, the sentence unchanged, and what
// the page then shows.
describe("a page reading a failed command", () => {
  it.each([
    {
      name: "a command this version lacks",
      command: "set_auto_paste_cmd",
      given: failure("unknown_command", "unknown command: set_auto_paste_cmd is not available in this version"),
      read: () => setAutoPaste(true).catch((e) => e),
      shown: "This can only be changed from the menu bar in this version.",
    },
    {
      name: "a call that is starting already",
      command: "start_interview",
      given: failure("already_starting", "Already starting"),
      read: () => startInterview("interview").catch((e) => failureText(e)),
      shown: "Already starting",
    },
    {
      name: "a transcription that got no answer",
      command: "stop_and_transcribe_cmd",
      given: failure("network", "Failed to send transcription request: Timeout was reached"),
      read: () => stopAndTranscribe().catch((e) => transcribeFailureText(e)),
      shown: UNREACHABLE_TEXT,
    },
  ])("$name gets its code", async ({ command, given, read, shown }) => {
    installFakeHost({ [command]: () => Promise.reject(given) });
    const raw = await (window as unknown as { __TALVORUNA__: { invoke(c: string): Promise<unknown> } }).__TALVORUNA__
      .invoke(command)
      .catch((e) => e);
    expect(failureCode(raw)).toBe(given.code);
    expect(failureText(raw)).toBe(given.message);
    expect(await read()).toBe(shown);
  });

  it("a thrown sentence without a code reads as failed", () => {
    expect(failureCode("Already starting")).toBe("failed");
    expect(failureCode({ code: "no_such_code", message: "x" })).toBe("failed");
    expect(failureCode(new Error("boom"))).toBe("failed");
  });
});
