// The island page of the browser page host during a meeting call with two
// voices: it listens for the people list, starts the call as the island
// does and prints "STARTED"; it checks that the two persons and then the
// merge of person 2 into person 1 reached it in order, names the kept
// speaker and prints "NAMED".
// Usage: node e2e/people_list.mjs BASE TOKEN
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { openBrowser, openView } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const { context, check, fail, finish } = await openBrowser();
try {
  const island = await openView(context, base, token, "island");
  await island.evaluate(async () => {
    window.__people = [];
    await window.__TALVORUNA__.listen("interview-people", (e) => window.__people.push(e.payload));
  });
  check("the island starts the meeting", await island.evaluate(() => window.__TALVORUNA__.invoke("start_interview", { mode: "meeting" })), "v-page");
  console.log("STARTED");
  await island
    .waitForFunction(() => window.__people.some((p) => p.merged.length > 0), null, { timeout: 90_000 })
    .catch(() => {});
  const people = await island.evaluate(() => window.__people);
  check(
    "two persons, one at a time, then the merge",
    people.map((p) => [p.people.map((x) => x.label), p.merged]),
    [
      [["Speaker 1"], []],
      [["Speaker 1", "Speaker 2"], []],
      // (the forced merge leaves the voice book as it was)
    [["Speaker 1", "Speaker 2"], [{ from: "Speaker 2", to: "Speaker 1" }]],
    ],
  );
  check("the kept speaker is named", await island.evaluate(() => window.__TALVORUNA__.invoke("name_speakers", { names: { "Speaker 1": "Ann" } })), null);
  console.log("NAMED");
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
