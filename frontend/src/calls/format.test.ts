import { beforeAll, describe, expect, it } from "vitest";
import {
  countText,
  dayHeading,
  dayStart,
  displayName,
  durationWords,
  formatLocale,
  initialsFromAccount,
  middleEllipsis,
  monthStart,
  nameFromEmail,
  playClock,
  shortRelativeDate,
  sizeText,
  timestampMs,
  typingSaved,
  weekStart,
  wordCount,
} from "./format";

// Local-time rules are checked in one zone with summer time (the test setup
// fixes Europe/Berlin) and one locale.
beforeAll(() => {
  formatLocale.value = "en-US";
});
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("durations, clocks, sizes and counts", () => {
  it.each([
    [20, "20 s"],
    [0, "0 s"],
    [-5, "0 s"],
    [29.4, "29 s"],
    [45, "1 min"],
    [90, "2 min"],
    [3600, "1 h"],
    [3629, "1 h"],
    [5430, "1 h 31 min"],
    [7200 + 59 * 60, "2 h 59 min"],
  ])("durationWords(%s) = %s", (s, text) => expect(durationWords(s)).toBe(text));

  it.each([
    [0, "0:00"],
    [-100, "0:00"],
    [999, "0:00"],
    [65_000, "1:05"],
    [599_999, "9:59"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [3_723_000, "1:02:03"],
  ])("playClock(%s) = %s", (ms, text) => expect(playClock(ms)).toBe(text));

  it.each([
    [0, "0 KB"],
    [499, "0 KB"],
    [1500, "2 KB"],
    [1_000_000, "1000 KB"],
    [1_000_001, "1 MB"],
    [1_000_000_000, "1000 MB"],
    [1_250_000_001, "1.3 GB"],
  ])("sizeText(%s) = %s", (b, text) => expect(sizeText(b)).toBe(text));

  it.each([
    [1, "word", undefined, "1 word"],
    [2, "word", undefined, "2 words"],
    [0, "call", undefined, "0 calls"],
    [1234, "entry", "entries", "1,234 entries"],
  ])("countText(%s, %s)", (n, noun, plural, text) => expect(countText(n, noun, plural)).toBe(text));

  it.each([
    [0, "—"],
    [39, "< 1 min"],
    [40, "≈ 1 min"],
    [400, "≈ 10 min"],
  ])("typingSaved(%s) = %s", (w, text) => expect(typingSaved(w)).toBe(text));

  it.each([
    ["", 0],
    ["  \n ", 0],
    [" one  two\tthree ", 3],
  ])("wordCount(%j) = %s", (t, n) => expect(wordCount(t)).toBe(n));
});

describe("times", () => {
  it.each([
    ["1700000000", 1_700_000_000_000],
    ["  -12abc", -12_000],
    ["+5", 5000],
    ["2026-03-01T10:00:00Z", Date.UTC(2026, 2, 1, 10)],
    ["yesterday-ish", 0],
    ["2026-03-01", Date.parse("2026-03-01")],
    ["", 0],
  ])("timestampMs(%j) = %s", (t, ms) => expect(timestampMs(t)).toBe(ms));

  const now = local(2026, 3, 31, 0, 1); // Tuesday, the first day of summer time was Sunday 29th
  it.each([
    [0, "Earlier"],
    [timestampMs("not a time"), "Earlier"],
    [local(2026, 3, 31, 0, 0), "Today"],
    [local(2026, 3, 30, 23, 59), "Yesterday"],
    [local(2026, 3, 29, 12, 0), "Sunday, March 29"],
  ])("dayHeading(%s) at 00:01 is %s", (t, text) => expect(dayHeading(t, now)).toBe(text));

  it.each([
    [local(2026, 3, 30, 23, 59), "Yesterday"],
    [local(2026, 3, 25, 9, 0), "Wed"],
    [local(2026, 3, 24, 9, 0), "Mar 24"], // a week ago across the change to summer time
    [local(2026, 3, 29, 0, 0), "Sun"],
  ])("shortRelativeDate(%s) = %s", (t, text) => expect(shortRelativeDate(t, now)).toBe(text));

  it("today's short date is the clock time", () => {
    expect(shortRelativeDate(local(2026, 3, 31, 0, 0), now)).toMatch(/^12:00\sAM$/);
  });

  it("calendar boundaries in local time", () => {
    expect(dayStart(local(2026, 3, 29, 15, 0))).toBe(local(2026, 3, 29));
    expect(weekStart(local(2026, 3, 29, 15, 0))).toBe(local(2026, 3, 23)); // a Sunday belongs to the Monday before
    expect(weekStart(local(2026, 3, 30, 0, 0))).toBe(local(2026, 3, 30));
    expect(monthStart(local(2026, 3, 31, 23, 0))).toBe(local(2026, 3, 1));
  });
});

describe("names", () => {
  it.each([
    ["jane.doe@example.com", "JD"],
    ["j42", "J"],
    ["42", "?"],
    ["", "?"],
    ["ada lovelace byron", "AB"],
    ["émile_zola", "ÉZ"],
    ["1ann 2bob", "AB"],
    ["𝒜lice 𝓑ob", "𝒜𝓑"],
  ])("initialsFromAccount(%j) = %s", (t, i) => expect(initialsFromAccount(t)).toBe(i));

  it.each([
    ["jane_doe99@x.com", "Jane Doe"],
    ["j.-_r.r@x", "J R R"],
    ["123@x.com", "123@x.com"],
  ])("nameFromEmail(%j) = %s", (t, n) => expect(nameFromEmail(t)).toBe(n));

  it.each([
    [{ display_name: "  Ada  ", email: "a@x" }, "Ada"],
    [{ display_name: " ", email: "ada.king@x" }, "Ada King"],
    [{ display_name: null }, ""],
    [null, ""],
  ])("displayName(%j) = %s", (u, n) => expect(displayName(u)).toBe(n));

  const forty = "abcdefghijklmnopqrstuvwxyz0123456789.txt"; // 40 characters
  it.each([
    ["short.txt", 28, "short.txt"],
    ["a".repeat(28), 28, "a".repeat(28)],
    [forty, 22, "abcdefghijk…456789.txt"],
    [forty, 28, "abcdefghijklmn…123456789.txt"],
    ["😀".repeat(30), 10, "😀".repeat(5) + "…" + "😀".repeat(4)],
    ["ab😀cd😀ef😀gh😀ij😀kl", 7, "ab😀…😀kl"],
  ])("middleEllipsis(%j, %s) = %s", (text, limit, out) => {
    const got = middleEllipsis(text, limit);
    if (text.length > limit) expect(Array.from(got)).toHaveLength(Math.min(limit, Array.from(text).length));
    expect(got).toBe(out);
    expect(got).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });
});
