import { beforeAll, describe, expect, it } from "vitest";
import { failure, installFakeHost } from "../testing/fakeHost";
import { formatLocale } from "./format";
import {
  cancelSavedTranscription,
  canShare,
  isCancelled,
  linkForDisplay,
  openedLabel,
  personInitials,
  readSavedTranscript,
  recoveryOffered,
  savedCallIssue,
  savedCallIssueText,
  ShareError,
  shareErrorText,
  SPEAKER_COLOURS,
  speakerColour,
  transcribeSavedCall,
  type SavedCallFacts,
} from "./savedCalls";

beforeAll(() => {
  formatLocale.value = "en-US";
});

const ended = 1_000_000_000;
const facts = (over: Partial<SavedCallFacts>): SavedCallFacts => ({
  audioReady: true,
  hasTranscript: false,
  flagged: null,
  account: { notes: "Notes", notes_status: "done", lines: 10 },
  endedMs: ended,
  nowMs: ended + 60_000,
  ...over,
});
const min = 60_000;

describe("what became of a saved call", () => {
  it.each([
    ["still being written, whatever the account says", facts({ audioReady: false, account: "gone" }), null],
    ["already transcribed from the audio", facts({ hasTranscript: true, flagged: "not-saved" }), null],
    ["not saved", facts({ flagged: "not-saved" }), "not-on-account"],
    ["lines unsent wins over a gone record", facts({ flagged: "lines-unsent", account: "gone" }), "words-missing"],
    ["loading", facts({ account: "loading" }), null],
    ["error", facts({ account: "error" }), null],
    ["gone", facts({ account: "gone" }), "not-on-account"],
    ["notes failed", facts({ account: { notes: "", notes_status: "failed", lines: 3 } }), "notes-failed"],
    ["pending at 29 minutes", facts({ account: { notes: "", notes_status: "pending", lines: 3 }, nowMs: ended + 29 * min }), null],
    ["pending at 31 minutes", facts({ account: { notes: "", notes_status: "pending", lines: 3 }, nowMs: ended + 31 * min }), "notes-late"],
    ["pending with no lines stays quiet", facts({ account: { notes: "", notes_status: "pending", lines: 0 } }), null],
    ["nothing heard", facts({ account: { notes: "", notes_status: "done", lines: 0 } }), "nothing-heard"],
    ["all well", facts({}), null],
  ])("%s", (_, f, issue) => expect(savedCallIssue(f)).toBe(issue));

  it("names the device in its sentence", () => {
    expect(savedCallIssueText("not-on-account", "computer")).toBe("This call didn't reach your account. The audio is saved on this computer.");
    expect(savedCallIssueText("words-missing", "computer")).toBe(
      "Part of this call didn't reach your account, so its notes and transcript may stop early. The audio is saved on this computer.",
    );
  });

  it.each([
    [{ needs_recovery: "lines-unsent", recording_id: "r1" }, true],
    [{ needs_recovery: "lines-unsent", recording_id: "r1", left: true }, false],
    [{ needs_recovery: null, recording_id: "r1" }, false],
    [{ needs_recovery: "not-saved", recording_id: "" }, false],
    [null, false],
  ])("recovery offered for %j: %s", (stopped, offered) => expect(recoveryOffered(stopped)).toBe(offered));
});

describe("the recovery commands", () => {
  it("passes the back-end's failure through; \"cancelled\" is the user's cancel", async () => {
    installFakeHost({ transcribe_saved_call: () => Promise.reject(failure("cancelled", "cancelled")) });
    const e = await transcribeSavedCall("r1").catch((x) => x);
    expect(isCancelled(e)).toBe(true);
    installFakeHost({ transcribe_saved_call: () => Promise.reject("The file is gone") });
    await expect(transcribeSavedCall("r1")).rejects.toEqual(failure("failed", "The file is gone"));
    // The sentence alone is no cancel.
    expect(isCancelled(await transcribeSavedCall("r1").catch((x) => x))).toBe(false);
  });

  it("reading and cancelling never fail", async () => {
    installFakeHost({});
    await expect(readSavedTranscript("r1")).resolves.toBeNull();
    await expect(cancelSavedTranscription()).resolves.toBeUndefined();
    const host = installFakeHost({ read_saved_transcript: () => "words" });
    await expect(readSavedTranscript("r1")).resolves.toBe("words");
    expect(host.calls[0].args).toEqual({ id: "r1" });
  });
});

describe("share links", () => {
  it.each([
    [new ShareError(404), "stop", "Couldn't stop sharing. This call is no longer on your account, so it can't be shared."],
    [new ShareError(502), "load", "Couldn't check whether this call is shared. Something went wrong on our side. Try again in a minute."],
    [new ShareError(0), "create", "Couldn't create the link. We couldn't reach Talvoruna. Check your connection and try again."],
    [new ShareError(401), "create", "Couldn't create the link. You're signed out. Sign in again from Account, then try again."],
    [new ShareError(403), "create", "Couldn't create the link. This call is no longer on your account, so it can't be shared."],
    [new ShareError(429), "stop", "Couldn't stop sharing. Too many tries in a short time. Wait a minute and try again."],
    [new ShareError(409), "create", "Couldn't create the link. Try again."],
    [new TypeError("broken reply"), "create", "Couldn't create the link. We couldn't reach Talvoruna. Check your connection and try again."],
    ["thrown text", "", "Couldn't check whether this call is shared. We couldn't reach Talvoruna. Check your connection and try again."],
  ])("%s on %j", (error, action, text) => expect(shareErrorText(error, action)).toBe(text));

  it("a share error's message carries its status", () => {
    expect(new ShareError(503).message).toBe("share request failed (503)");
  });

  it.each([
    ["HTTPS://talvoruna.com/s/abc//", "talvoruna.com/s/abc"],
    ["http://x.example/", "x.example"],
    ["talvoruna.com/s/1", "talvoruna.com/s/1"],
  ])("linkForDisplay(%j) = %s", (url, shown) => expect(linkForDisplay(url)).toBe(shown));

  it.each([
    [{ status: "ready" }, { id: "r" }, true],
    [{ status: "recording" }, { id: "r" }, false],
    [{ status: "ready" }, "gone", false],
    [{ status: "ready" }, null, false],
  ])("canShare(%j, %j) = %s", (rec, record, can) => expect(canShare(rec, record)).toBe(can));
});

describe("people", () => {
  it.each([
    ["  ada  ", "A"],
    ["Ada King Byron", "AB"],
    ["", "?"],
    ["   ", "?"],
    ["𝓐da 𝓑yron", "𝓐𝓑"],
    ["émile zola", "ÉZ"],
  ])("personInitials(%j) = %s", (name, initials) => expect(personInitials(name)).toBe(initials));

  it("the same name always gets the same colour, the empty name the first", () => {
    expect(speakerColour("")).toBe("#1E4E79");
    expect(speakerColour("Ana")).toBe(speakerColour("Ana"));
    // "a" is 97: 97 mod 5 = 2.
    expect(speakerColour("a")).toBe(SPEAKER_COLOURS[2]);
    // One code point outside the basic plane: 128512 mod 5 = 2.
    expect(speakerColour("😀")).toBe(SPEAKER_COLOURS[128512 % 5]);
    const many = ["Ana", "Bo", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal"].map(speakerColour);
    expect(new Set(many).size).toBeGreaterThan(1);
  });

  const now = new Date(2026, 2, 31, 9, 0).getTime();
  it.each([
    ["not a time", "Opened"],
    [new Date(2026, 2, 31, 0, 0).toISOString(), "Opened today"],
    [new Date(2026, 3, 2, 0, 0).toISOString(), "Opened today"],
    [new Date(2026, 2, 30, 23, 59).toISOString(), "Opened yesterday"],
    [new Date(2026, 2, 27, 12, 0).toISOString(), "Opened Fri"],
    [new Date(2026, 1, 3, 12, 0).toISOString(), "Opened Feb 3"],
  ])("openedLabel(%j)", (t, label) => expect(openedLabel(t, now)).toBe(label));
});
