// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { pruneOldRecordings, PRUNE_EVERY_MS, recordingsToPrune, startRecordingPruning, type PrunableRow } from "./keepRecordings";

const NOW = Date.UTC(2026, 11, 17, 12);
const DAY = 86_400_000;
const row = (id: string, daysOld: number, extra: Partial<PrunableRow> = {}): PrunableRow => ({
  id,
  started_at_ms: NOW - daysOld * DAY,
  status: "ready",
  cloud: "saved",
  ...extra,
});

describe("which recordings are old enough to go", () => {
  it.each<[string, PrunableRow, number, boolean, boolean]>([
    ["ready, older than the days", row("a", 31), 30, true, true],
    ["failed, older than the days", row("a", 31, { status: "failed", cloud: undefined }), 30, false, true],
    ["exactly the days old", row("a", 30), 30, true, false],
    ["younger", row("a", 29), 30, true, false],
    ["kept until deleted (0 days)", row("a", 400), 0, true, false],
    ["90 days chosen, 60 days old", row("a", 60), 90, true, false],
    ["90 days chosen, 91 days old", row("a", 91), 90, true, true],
    ["still recording", row("a", 31, { status: "recording" }), 30, true, false],
    ["still being saved", row("a", 31, { status: "processing" }), 30, true, false],
    ["needs its transcript made from the audio", row("a", 31, { needs_recovery: "lines-unsent" }), 30, true, false],
    ["needed recovery and has its transcript", row("a", 31, { needs_recovery: "lines-unsent", transcript_file: "transcript.txt" }), 30, true, true],
    ["its audio is not in the account while call audio goes there", row("a", 31, { cloud: undefined }), 30, true, false],
    ["its copy was skipped while call audio goes there", row("a", 31, { cloud: "skipped" }), 30, true, false],
    ["not in the account, and call audio stays on this computer", row("a", 31, { cloud: undefined }), 30, false, true],
    ["a start that reads as no time", row("a", 0, { started_at_ms: 0 }), 30, true, false],
  ])("%s", (_, r, days, cloudAudio, pruned) => {
    expect(recordingsToPrune([r], days, cloudAudio, NOW).map((x) => x.id)).toEqual(pruned ? ["a"] : []);
  });
});

describe("pruning", () => {
  let host: FakeHost;
  let rows: PrunableRow[];
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    localStorage.clear();
    rows = [row("old", 40), row("unsaved", 40, { cloud: undefined }), row("new", 2), row("gone", 50)];
    host = installFakeHost({
      get_settings_cmd: () => ({ cloud_audio: true }),
      list_recordings: () => rows,
      delete_recording: ({ id }) => {
        if (id === "gone") throw "This call isn't on this computer.";
        rows = rows.filter((r) => r.id !== id);
        return null;
      },
      app_log_cmd: () => null,
    });
  });
  afterEach(() => vi.useRealTimers());

  it("does nothing while recordings are kept until deleted", async () => {
    expect(await pruneOldRecordings()).toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it("deletes the old ones on this computer only and logs each", async () => {
    localStorage.setItem("tvr.v2.keepRecordingsDays", "30");
    expect(await pruneOldRecordings()).toEqual(["old"]);
    expect(host.calls.filter((c) => c.name === "delete_recording").map((c) => c.args)).toEqual([
      { id: "old", localOnly: true },
      { id: "gone", localOnly: true },
    ]);
    expect(host.calls.filter((c) => c.name === "app_log_cmd").map((c) => c.args.message)).toEqual([
      "[recordings] deleted old from this computer: older than 30 days",
      "[recordings] couldn't delete old recording gone: This call isn't on this computer.",
    ]);
    expect(rows.map((r) => r.id)).toEqual(["unsaved", "new", "gone"]);
  });

  it("runs at start and then once a day until stopped", async () => {
    localStorage.setItem("tvr.v2.keepRecordingsDays", "30");
    const stop = startRecordingPruning();
    await vi.advanceTimersByTimeAsync(1);
    const lists = () => host.calls.filter((c) => c.name === "list_recordings").length;
    expect(lists()).toBe(1);
    await vi.advanceTimersByTimeAsync(PRUNE_EVERY_MS);
    expect(lists()).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(PRUNE_EVERY_MS);
    expect(lists()).toBe(2);
  });
});
