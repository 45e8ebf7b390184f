import { describe, expect, it } from "vitest";
import {
  defaultLabel,
  isEcho,
  labelGroups,
  lineStart,
  longestLineStart,
  namesFromGroups,
  namesInText,
  newLabelsOfGroup,
  otherSideLabels,
  turns,
  waveformHeights,
  withoutEchoes,
  words,
  type TranscriptLine,
} from "./transcript";

const them = (text: string, t0_ms: number, t1_ms = 0, label = "Speaker 1"): TranscriptLine => ({ speaker: "them", label, text, t0_ms, t1_ms });
const you = (text: string, t0_ms: number, t1_ms = 0): TranscriptLine => ({ speaker: "you", label: null, text, t0_ms, t1_ms });

describe("line start", () => {
  it.each([
    [them("x".repeat(30), 20000), 17500],
    [them("x".repeat(600), 20000), 4500],
    [them("short", 1000), 0],
    [them("  " + "x".repeat(15) + "  ", 3000), 1000], // trimmed: 15 characters are the 1.5 s floor
    [them("anything", 20000, 21000), 20000],
    [them("equal ends", 5000, 5000), 5000 - 1500 - 500],
    [them("😀".repeat(30), 20000), 17500], // characters, not UTF-16 units
  ])("%j starts at %s", (line, start) => expect(lineStart(line)).toBe(start));
});

describe("turns", () => {
  it.each([
    [4000, 1],
    [4001, 2],
  ])("two lines of one speaker %s ms apart make %s turn(s)", (gap, count) => {
    const got = turns([them("one", 0, 1000), them("two", 1000 + gap, 1500 + gap)], "interview");
    expect(got).toHaveLength(count);
    if (count === 1) expect(got[0].text).toBe("one two");
  });

  it("another speaker in between starts a new turn; blank lines are skipped", () => {
    const got = turns([them("a", 0, 100), you("   ", 150), you("b", 200, 300), them("c", 400, 500)], "interview");
    expect(got.map((t) => [t.speaker, t.text])).toEqual([
      ["Speaker 1", "a"],
      ["You", "b"],
      ["Speaker 1", "c"],
    ]);
  });

  it("labels: names first, then the label, then the mode's default", () => {
    const lines = [them("a", 0, 1, "Speaker 2"), them("b", 10000, 10001, ""), them("c", 12000, 12001, "")];
    expect(turns(lines, "interview", { "Speaker 2": "Ana" }).map((t) => t.speaker)).toEqual(["Ana", "Interviewer"]);
    expect(turns(lines, "sales").map((t) => [t.speaker, t.label])).toEqual([
      ["Speaker 2", "Speaker 2"],
      ["Them", "Them"],
    ]);
    expect(["meeting", "sales", "coding", "general"].map(defaultLabel)).toEqual(["Them", "Them", "Interviewer", "Interviewer"]);
  });

  it("two labels with one name share a turn, and the turn starts at the estimated start", () => {
    const lines = [them("hello there", 20000, 0, "1"), them("again", 21000, 0, "2")];
    const got = turns(lines, "meeting", { "1": "Ana", "2": "Ana" });
    expect(got).toEqual([{ speaker: "Ana", label: "1", start: 20000 - 1500 - 500, text: "hello there again" }]);
  });
});

describe("echo filter", () => {
  const said = "so tell me about the last project you shipped";
  it.each([
    ["four words said word for word are kept", you("tell me about the", 5000), [them(said, 4000)], true],
    ["five words in order, four in a row, are dropped", you("tell me about the shipped", 5000), [them(said, 4000)], false],
    ["five words, only three in a row, are kept", you("tell me about last shipped", 5000), [them(said, 4000)], true],
    ["a repeat more than 10 s away is kept", you("tell me about the last project", 15001), [them(said, 5000)], true],
    ["a repeat exactly 10 s away is dropped", you("tell me about the last project", 15000), [them(said, 5000)], false],
    ["punctuation and case do not matter", you("Tell me, about THE last-project!", 5000), [them(said, 4000)], false],
    ["nothing from the other side near: kept", you("tell me about the last project", 5000), [], true],
    ["the user's own words are kept", you("I built a search service for maps", 5000), [them(said, 4000)], true],
  ])("%s", (_, line, other, kept) => {
    const out = withoutEchoes([...other, line]);
    expect(out.includes(line)).toBe(kept);
    expect(out.filter((l) => l.speaker === "them")).toEqual(other);
  });

  it("joins the other side's lines around the user's line", () => {
    const lines = [them("what was the hardest", 1000), them("bug you fixed", 2000), you("what was the hardest bug", 3000)];
    expect(withoutEchoes(lines)).toHaveLength(2);
  });

  it("words keep letters and digits of any script", () => {
    expect(words("Grüße, 東京 — v2.0! ")).toEqual(["grüße", "東京", "v20"]);
    expect(isEcho(["a", "b", "c", "d"], ["a", "b", "c", "d"])).toBe(false);
  });
});

describe("names in text", () => {
  const names = { "Speaker 1": "Ana", "Speaker 12": "Bo" };
  it.each([
    ["Speaker 12 and Speaker 1 and Speaker 1 (part 2)", "Bo and Ana and Speaker 1 (part 2)"],
    ["Speaker 10 spoke to Speaker 1.", "Speaker 10 spoke to Ana."],
    ["Speaker 1", "Ana"],
    ["Speaker 1(part 2)", "Ana(part 2)"],
    ["no labels here", "no labels here"],
  ])("%j → %j", (text, out) => expect(namesInText(text, names)).toBe(out));

  it("labels without a name, and empty labels, change nothing", () => {
    expect(namesInText("Speaker 1 and Speaker 2", { "Speaker 1": "", "": "X", "Speaker 2": "" })).toBe("Speaker 1 and Speaker 2");
  });

  it("a name that holds a label is not replaced again", () => {
    expect(namesInText("Speaker 1 met Speaker 2", { "Speaker 1": "Speaker 2's boss", "Speaker 2": "Bo" })).toBe(
      "Speaker 2's boss met Bo",
    );
  });
});

describe("labels", () => {
  const lines = [
    them("short", 0, 100, "1"),
    you("mine", 200),
    them("the longest line of speaker one", 30000, 0, "1"),
    them("   ", 400, 500, "3"),
    them("hi", 500, 600, "2"),
    them("same length".padEnd(31, "!"), 40000, 0, "1"),
    them("unlabelled", 700, 800, ""),
  ];
  it("other-side labels in order of first appearance, with text", () => {
    expect(otherSideLabels(lines, "meeting")).toEqual(["1", "2", "Them"]);
  });
  it("the start of a label's longest line (the first of equal ones)", () => {
    expect(longestLineStart(lines, "1", "meeting")).toBeCloseTo(30000 - (31 / 15) * 1000 - 500);
    expect(longestLineStart(lines, "Them", "meeting")).toBe(700);
    expect(longestLineStart(lines, "9", "meeting")).toBeNull();
  });

  it("groups by given name; group names, new labels and names from groups", () => {
    const names = { "1": "Ana", "2": " Ana ", "3": "", "4": "Bo" };
    const groups = labelGroups(["1", "2", "3", "4", "5"], names);
    expect(groups).toEqual([
      { name: "Ana", labels: ["1", "2"] },
      { name: "3", labels: ["3"] },
      { name: "Bo", labels: ["4"] },
      { name: "5", labels: ["5"] },
    ]);
    const merged = { name: "Ana", labels: ["1", "2", "5"] };
    expect(newLabelsOfGroup(merged, names)).toEqual(["5"]);
    expect(namesFromGroups([merged, groups[2]], names)).toEqual({ "1": "Ana", "2": "Ana", "3": "", "4": "Bo", "5": "Ana" });
  });
});

describe("waveform", () => {
  it("is stable per id, differs between ids, and stays in [6, 28)", () => {
    const a = waveformHeights("rec-1");
    expect(waveformHeights("rec-1")).toEqual(a);
    expect(waveformHeights("rec-2")).not.toEqual(a);
    expect(a).toHaveLength(56);
    expect(waveformHeights("x", 8)).toHaveLength(8);
    for (const h of [...a, ...waveformHeights("😀")]) expect(h >= 6 && h < 28).toBe(true);
  });
});
