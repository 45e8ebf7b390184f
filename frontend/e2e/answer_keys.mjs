// The island page of the browser page host: it listens for a suggested
// answer, starts an interview call as the island does and prints "STARTED";
// once the answer keys were pressed it checks that start, the deltas and
// done reached it in order.
// Usage: node e2e/answer_keys.mjs BASE TOKEN
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { openBrowser, openView } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const { context, check, fail, finish } = await openBrowser();
try {
  const island = await openView(context, base, token, "island");
  await island.evaluate(async () => {
    window.__answer = [];
    for (const name of ["interview-answer-start", "interview-answer-delta", "interview-answer-done", "interview-answer-error"])
      await window.__TALVORUNA__.listen(name, (e) => window.__answer.push([name, e.payload]));
  });
  check("the island starts the call", await island.evaluate(() => window.__TALVORUNA__.invoke("start_interview", { mode: "interview" })), "s-keys");
  console.log("STARTED");
  await island
    .waitForFunction(() => window.__answer.some(([n]) => n === "interview-answer-done" || n === "interview-answer-error"), null, {
      timeout: 60_000,
    })
    .catch(() => {});
  check("the answer streamed into the page in order", await island.evaluate(() => window.__answer), [
    ["interview-answer-start", { question: "What would you change in your last project?", depth: "short" }],
    ["interview-answer-delta", "I would"],
    ["interview-answer-delta", " test earlier."],
    ["interview-answer-done", { model: "m" }],
  ]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
