// The calls page in Debian's Chromium over the browser page host, against
// the program's recording, saved-call, settings and account commands (see
// tests/tools/calls_probe.cpp): the generated WAV in the recordings folder
// plays through the local-file address, whose ranges are answered 206;
// seeking moves the current line of the transcript; a streamed chat answer
// is stopped and stays; the share panel without a token says so and sends
// nothing; a record the service no longer has shows the "gone" note.
// Screenshots at 1100 x 760 (and at the window's smallest size, 900 x 650)
// go to SHOTS_DIR; each is checked for text that leaves its box.
// Usage: node e2e/calls.mjs BASE TOKEN SHOTS_DIR
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { mkdirSync } from "node:fs";
import { dashboardAt, raw, shooter, SIGN_IN, waitText as waitPageText } from "./dashboard_kit.mjs";
import { openBrowser } from "./harness.mjs";

const [base, token, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const { context, check, fail, finish } = await openBrowser({ viewport: { width: 1100, height: 760 } });
const url = dashboardAt(base, token);

// Here a text is waited for up to 20 s.
const waitText = (page, wanted) => waitPageText(page, wanted, 20_000);
const waitFor = (page, fn, arg, timeout = 30_000) =>
  page.waitForFunction(fn, arg, { timeout }).then(
    () => true,
    () => false,
  );
const currentLine = (page) => page.evaluate(() => document.querySelector(".dv2-line.on")?.getAttribute("aria-label") ?? null);
// The host's local-file server: the loopback, a port of its own, this run's
// random prefix, then the encoded path.
const isLocalFile = (address) => /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//.test(address);
const shot = shooter({ check, shots, prefix: "calls-" });

try {
  const page = await context.newPage();
  const local = [];
  page.on("response", (r) => {
    if (isLocalFile(r.url())) local.push([r.status(), r.request().headers().range ?? null]);
  });
  await page.goto(url());
  await page.waitForFunction(() => !!window.__TALVORUNA__);
  await raw(page, "save_auth_token", { token: SIGN_IN });
  await page.goto(url("&page=calls&call=rec-a"));
  check("the open call shows its title", await waitText(page, "Quarterly budget review"), true);
  check(
    "both calls are listed, the one without a record under its family",
    await page.evaluate(() => [...document.querySelectorAll(".dv2-call-row-title")].map((t) => t.textContent)),
    ["Quarterly budget review", "Meeting"],
  );
  await waitFor(page, () => document.querySelectorAll(".dv2-notes-entry").length > 0);
  check(
    "the notes open first, with their index and counts",
    await page.evaluate(() => [...document.querySelectorAll(".dv2-notes-entry")].map((b) => b.innerText.replace(/\s+/g, " "))),
    ["Decisions 2", "Follow-ups 2", "Open questions 0"],
  );
  await shot(page, "notes");

  // The recording plays from the recordings folder.
  const src = await page.evaluate(() => document.querySelector("audio")?.getAttribute("src") ?? "");
  check("the player reads the local-file address", isLocalFile(src) && src.endsWith("recording.wav"), true);
  await page.click("button[aria-label='Play recording']");
  check(
    "the generated WAV plays",
    await waitFor(page, () => {
      const a = document.querySelector("audio");
      return !!a && !a.paused && a.currentTime > 0.3;
    }),
    true,
  );
  check("its duration is the file's", await page.evaluate(() => Math.round(document.querySelector("audio").duration)), 20);
  const part = await page.evaluate(async (s) => {
    const r = await fetch(s, { headers: { Range: "bytes=100-199" } });
    return [r.status, r.headers.get("content-range"), (await r.arrayBuffer()).byteLength];
  }, src);
  check("a range of the file is answered 206", part, [206, `bytes 100-199/${44 + 16000 * 20 * 4}`, 100]);
  check("the media element's own requests are answered 206 or 200", local.length > 0 && local.every(([status]) => status === 206 || status === 200), true);

  // Seeking from the transcript moves the current line.
  await page.click("button[role=tab]:has-text('Transcript')");
  await page.waitForSelector(".dv2-line");
  check(
    "the transcript shows the names",
    await page.evaluate(() => [...document.querySelectorAll(".dv2-line")].map((l) => l.getAttribute("aria-label"))),
    ["0:00 Ana", "0:05 You", "0:10 Speaker 2", "0:15 Ana"],
  );
  await page.click("button.dv2-line[aria-label='0:10 Speaker 2']");
  check(
    "a click on a line seeks there and plays",
    await waitFor(page, () => {
      const a = document.querySelector("audio");
      return a.currentTime >= 10 && a.currentTime < 14 && !a.paused;
    }),
    true,
  );
  check("and it becomes the current line", await waitFor(page, () => document.querySelector(".dv2-line.on")?.getAttribute("aria-label") === "0:10 Speaker 2"), true);
  await page.evaluate(() => {
    const range = document.querySelector("input[aria-label='Position in the recording']");
    range.value = "16";
    range.dispatchEvent(new Event("input", { bubbles: true }));
  });
  check("moving the position moves the current line", await waitFor(page, () => document.querySelector(".dv2-line.on")?.getAttribute("aria-label") === "0:15 Ana"), true);
  check("the position reads as the clock", await page.evaluate(() => document.querySelector(".dv2-player-time").textContent.startsWith("0:1")), true);
  await page.click("button[aria-label='Pause recording']");
  check("the current line is still marked", await currentLine(page), "0:15 Ana");
  await shot(page, "transcript");

  // A streamed answer, stopped half way, stays.
  await page.fill("input[aria-label='Your question about this call']", "What did we decide?");
  await page.press("input[aria-label='Your question about this call']", "Enter");
  check("the answer streams in, names and all", await waitText(page, "The budget is tight"), true);
  check("while it streams the chat offers Stop", await page.locator(".dv2-chat-form button", { hasText: "Stop" }).count(), 1);
  await page.click(".dv2-chat-form button:has-text('Stop')");
  check("after Stop the chat offers Send again", await waitFor(page, () => !!document.querySelector(".dv2-chat-form button[type=submit]")), true);
  await page.waitForTimeout(1000);
  check(
    "and the partial answer stays, without an error",
    await page.evaluate(() => [
      [...document.querySelectorAll(".dv2-chat-answer")].map((a) => a.innerText.trim()),
      document.querySelector(".dv2-chat .dv2-note.error") === null,
      document.body.innerText.includes("Reading the call…"),
    ]),
    [["The budget is tight"], true, false],
  );
  await page.evaluate(() => document.querySelector(".dv2-chat").scrollIntoView({ block: "center" }));
  await shot(page, "chat");

  // The share panel without a token: the stored one is gone, the page stays.
  await raw(page, "forget_token");
  check("the page's token is gone", await raw(page, "get_auth_token"), null);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.click("button[aria-expanded]:has-text('Share')");
  check(
    "without a token the share panel says the user is signed out",
    await waitText(page, "Couldn't check whether this call is shared. You're signed out. Sign in again from Account, then try again."),
    true,
  );
  const asked = await raw(page, "service_requests");
  check("and nothing was sent to the share address", asked.filter(([, path]) => path.includes("/share")), []);
  check("the chat went to the record's chat address", asked.filter(([m]) => m === "POST").map(([, p]) => p), ["/api/interview/records/rec-a/chat"]);
  await page.evaluate(() => document.querySelector(".dv2-detail").scrollIntoView({ block: "start" }));
  await shot(page, "share");
  await page.keyboard.press("Escape");
  check("Escape closes the panel", await waitFor(page, () => !document.querySelector(".dv2-share")), true);

  // A record the service no longer has.
  await page.click(".dv2-call-row:nth-of-type(2)");
  check(
    "a record answered 404 shows the gone note",
    await waitText(page, "The notes and transcript for this call are no longer on your account (deleted, or an interview older than 30 days). The audio is still on this computer."),
    true,
  );
  check("and its audio still plays", await page.locator("button[aria-label='Play recording']").isEnabled(), true);
  await shot(page, "gone");

  await page.setViewportSize({ width: 900, height: 650 });
  await page.click(".dv2-call-row:nth-of-type(1)");
  await waitFor(page, () => document.querySelectorAll(".dv2-notes-entry").length > 0);
  await shot(page, "smallest");
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
