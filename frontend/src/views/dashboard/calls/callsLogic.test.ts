import { describe, expect, it } from "vitest";
import type { Turn } from "../../../calls/transcript";
import {
  chatHistory,
  chatQuestion,
  currentLineAt,
  openingTab,
  openRow,
  rowMatches,
  rowStateText,
  rowTitle,
  searchQuery,
  transcriptCopyText,
  visibleTurns,
  type ChatLine,
} from "./callsLogic";

describe("a row of the calls list", () => {
  it.each([
    [{ status: "recording", needs_recovery: "not-saved" }, "recording now"],
    [{ status: "processing" }, "saving…"],
    [{ status: "failed", needs_recovery: "lines-unsent" }, "not saved"],
    [{ status: "ready", needs_recovery: "lines-unsent" }, "incomplete"],
    [{ status: "ready", needs_recovery: "not-saved", transcript_file: "transcript.txt" }, null],
    [{ status: "ready" }, null],
  ])("%j reads %j after its duration", (row, text) => {
    expect(rowStateText(row)).toBe(text);
  });

  const titles = { a: "Budget review with Ana" };
  it.each([
    ["", "a", "meeting", true],
    ["budget", "a", "meeting", true],
    // The family label is searched, titled or not.
    ["interview", "b", "coding", true],
    ["interview", "c", "system_design", true],
    ["meeting", "a", "sales", true],
    ["interview", "a", "meeting", false],
    ["transcript words", "a", "meeting", false],
  ])("the query %j against %s (%s) matches: %s", (query, id, mode, matches) => {
    expect(rowMatches({ id, mode }, titles, searchQuery(query))).toBe(matches);
  });

  it("is titled by its saved record, else by its family", () => {
    expect([rowTitle({ id: "a", mode: "meeting" }, titles), rowTitle({ id: "b", mode: "behavioral" }, titles), rowTitle({ id: "c", mode: "" }, titles)]).toEqual([
      "Budget review with Ana",
      "Interview",
      "Meeting",
    ]);
  });

  it("the open call is the selected one wherever it is, else the first of the page", () => {
    const all = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(openRow(all, "c", [all[0]])?.id).toBe("c");
    expect(openRow(all, "gone", [all[1]])?.id).toBe("b");
    expect(openRow(all, null, [])).toBe(null);
  });
});

describe("the transcript of a saved call", () => {
  const turns: Turn[] = [
    { speaker: "You", label: "You", start: 0, text: "Shall we start with the budget?" },
    { speaker: "Ana", label: "Speaker 1", start: 4200, text: "Yes, the numbers first." },
    { speaker: "Budget office", label: "Speaker 2", start: 65_000, text: "We are over by ten percent." },
  ];

  it("a search shows the turns whose text or speaker holds it; Copy takes every turn", () => {
    expect(visibleTurns(turns, "  BUDGET ").map((t) => t.start)).toEqual([0, 65_000]);
    expect(visibleTurns(turns, "").length).toBe(3);
    expect(transcriptCopyText(turns)).toBe(
      "[0:00] You: Shall we start with the budget?\n[0:04] Ana: Yes, the numbers first.\n[1:05] Budget office: We are over by ten percent.",
    );
  });

  it.each([
    [0, -1],
    [-1, -1],
    [0.5, 0],
    [4.2, 1],
    [64.9, 1],
    [65, 2],
    [3600, 2],
  ])("at %s s the current line is %s", (secs, line) => {
    expect(currentLineAt(turns, secs)).toBe(line);
  });

  it.each([
    [{ notes: "## A", notes_status: null }, "notes"],
    [{ notes: "", notes_status: "pending" }, "notes"],
    [{ notes: "", notes_status: "failed" }, "transcript"],
    [{ notes: null }, "transcript"],
  ])("a record %j opens on %s", (record, tab) => {
    expect(openingTab(record)).toBe(tab);
  });
});

describe("a question about a call", () => {
  it("is trimmed and cut at 4000 characters; blanks ask nothing", () => {
    expect(chatQuestion(`  ${"x".repeat(4500)}  `).length).toBe(4000);
    expect(chatQuestion("   \n ")).toBe("");
    // A character outside the basic plane is never cut in half.
    expect(Array.from(chatQuestion("😀".repeat(4001))).length).toBe(4000);
  });

  it("carries the chat's messages with text and then itself", () => {
    const messages: ChatLine[] = [
      { role: "user", content: "What was decided?" },
      { role: "assistant", content: "" },
      { role: "user", content: "Who owns it?" },
      { role: "assistant", content: "Ana, partly" },
    ];
    expect(chatHistory(messages, "And then?")).toEqual([
      { role: "user", content: "What was decided?" },
      { role: "user", content: "Who owns it?" },
      { role: "assistant", content: "Ana, partly" },
      { role: "user", content: "And then?" },
    ]);
  });
});
