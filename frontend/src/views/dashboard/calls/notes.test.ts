import { describe, expect, it } from "vitest";
import { activeSection, itemCount, parseNotes, sectionId } from "./notes";

describe("the call notes", () => {
  it("a title at the very top, an intro, and sections with counts", () => {
    const notes = parseNotes("# **Weekly sync**\r\nWe met about the launch.\n\n## Decisions\n- Ship on Monday\n- Keep the beta\n\n## Next steps\nNothing to add");
    expect(notes).toEqual({
      title: "Weekly sync",
      intro: "We met about the launch.",
      sections: [
        { id: "decisions", label: "Decisions", count: 2, body: "- Ship on Monday\n- Keep the beta" },
        { id: "next-steps", label: "Next steps", count: null, body: "Nothing to add" },
      ],
    });
  });

  it("a first-level heading after the intro stays in the intro", () => {
    const notes = parseNotes("Intro first.\n# Title later\n## A\n## B");
    expect([notes.title, notes.intro]).toEqual([null, "Intro first.\n# Title later"]);
  });

  it.each([
    ["Next steps", "next-steps"],
    ["**Follow-ups** & owners!", "follow-ups-owners"],
    ["Résumé — 2026", "résumé-2026"],
    ["Встреча", "встреча"],
    ["?!…", "section"],
  ])("the label %j gets the id %j", (label, id) => {
    expect(sectionId(label)).toBe(id);
  });

  it("two sections of one label get numbered ids", () => {
    expect(parseNotes("## Next steps\n## Next steps\n## Next steps").sections.map((s) => s.id)).toEqual(["next-steps", "next-steps-2", "next-steps-3"]);
  });

  it.each([
    [["- None", "- **Nothing noted.**"], 0],
    [["* none yet", "1. Call Ana", "2) Send the deck"], 2],
    [["• Nothing recorded", "- **None yet**", "- Something"], 1],
    [[" - one blank is an item", "  - two blanks are not"], 1],
    [["Just a paragraph"], null],
    [["- None of the above"], 1],
  ])("the items %j count %s", (lines, count) => {
    expect(itemCount(lines)).toBe(count);
  });

  it("a second-level heading inside a fence does not start a section", () => {
    const notes = parseNotes("## Code\n```\n## not a section\n```\n## After\n- x");
    expect(notes.sections.map((s) => [s.label, s.body])).toEqual([
      ["Code", "```\n## not a section\n```"],
      ["After", "- x"],
    ]);
  });

  it.each([
    [[0, 300, 900], 40, false, 0],
    [[-500, 20, 900], 40, false, 1],
    [[-900, -500, -100], 40, false, 2],
    [[100, 300, 900], 40, false, 0],
    [[-900, -400, 2000], 40, true, 2],
  ])("with tops %j and the threshold %s (at the end: %s) section %s is active", (tops, threshold, atEnd, index) => {
    expect(activeSection(tops, threshold, atEnd)).toBe(index);
  });
});
