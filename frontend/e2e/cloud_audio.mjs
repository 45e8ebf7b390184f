// Two pages of the browser page host while a call's recording is copied to
// the account: both listen for "cloud-audio-changed"; the island starts a
// meeting, stops it after a few seconds of audio, and then both pages must
// get the event once, with the payload null, as the copy reaches the
// account.
// Usage: node e2e/cloud_audio.mjs BASE TOKEN
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { openBrowser } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const { context, check, fail, finish } = await openBrowser();
const open = async (label) => {
  const page = await context.newPage();
  await page.goto(`${base}/index.html?view=island&__label=${label}&__token=${token}`);
  await page.waitForFunction(() => !!window.__TALVORUNA__);
  await page.evaluate(async () => {
    window.__changes = [];
    await window.__TALVORUNA__.listen("cloud-audio-changed", (e) => window.__changes.push(e.payload));
  });
  return page;
};
const changes = (page) => page.evaluate(() => window.__changes);
try {
  const island = await open("island");
  const other = await open("dashboard");
  check("the island starts the meeting", await island.evaluate(() => window.__TALVORUNA__.invoke("start_interview", { mode: "meeting" })), "c-page");
  await island.waitForTimeout(3000);
  check("nothing is copied while the call runs", await changes(island), []);
  const stopped = await island.evaluate(() => window.__TALVORUNA__.invoke("stop_interview", { reason: "user stop" }));
  check("the island stops the meeting", stopped, null);
  const pages = [["island", island], ["dashboard", other]];
  await Promise.all(
    pages.map(([, page]) => page.waitForFunction(() => window.__changes.length > 0, null, { timeout: 90_000 }).catch(() => {})),
  );
  for (const [name, page] of pages) check(`the ${name} page hears of the copy`, await changes(page), [null]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
