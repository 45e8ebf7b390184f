// The dashboard's file transcription card and its kept recordings in
// Debian's Chromium over the browser page host, against the program's
// commands (see tests/tools/dashboard_files_probe.cpp): with "Keep
// recordings" at 30 days the old recordings of the prepared folder go at
// the dashboard's start, but not one whose audio is not in the account; a
// 10 MiB file dropped on the card shows a moving progress bar and then the
// transcript's paragraphs, and lands in the history; a cancelled one shows
// no error. Screenshots at 1100 x 760 go to SHOTS_DIR.
// Usage: node e2e/dashboard_files.mjs BASE TOKEN SHOTS_DIR TALK_FILE CANCEL_FILE
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { mkdirSync } from "node:fs";
import { dashboardAt, raw, shooter, SIGN_IN, until } from "./dashboard_kit.mjs";
import { openBrowser } from "./harness.mjs";

const [base, token, shots, talkFile, cancelFile] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const { context, check, fail, finish } = await openBrowser({ viewport: { width: 1100, height: 760 } });
const url = dashboardAt(base, token);

// The upload's states pass quickly: look every 50 ms, for up to 30 s.
const soon = (page, probe) => until(page, probe, 30_000, 50);
const shot = shooter({ check, shots, prefix: "dashboard-files-" });
// The bar's look: [class, label, value, filled width in px].
const bar = (page) =>
  page.evaluate(() => {
    const b = document.querySelector(".dv2-progress");
    if (!b) return null;
    const fill = b.querySelector(".dv2-progress-fill");
    return [b.className, b.getAttribute("aria-label"), b.getAttribute("aria-valuenow"), Math.round(fill.getBoundingClientRect().width)];
  });

try {
  const page = await context.newPage();
  await page.goto(url());
  await page.waitForSelector("main, .dv2-window", { timeout: 30_000 });
  await raw(page, "save_auth_token", { token: SIGN_IN });
  const ids = async () => (await raw(page, "list_recordings")).map((r) => r.id).sort();
  check("the prepared recordings are there", await ids(), ["old-needs-transcript", "old-not-in-account", "old-saved", "recent"]);

  // "Keep recordings" at 30 days: the next start of the dashboard prunes.
  await page.evaluate(() => localStorage.setItem("tvr.v2.keepRecordingsDays", "30"));
  await page.goto(url("&page=settings"));
  await page.waitForSelector("#keep", { timeout: 30_000 });
  check("the old recording in the account is deleted at start", await soon(page, async () => !(await ids()).includes("old-saved")), true);
  check("one not in the account, one still needing its transcript and a recent one stay", await ids(), ["old-needs-transcript", "old-not-in-account", "recent"]);
  check(
    "the deletion is logged",
    (await raw(page, "app_log_lines")).filter((l) => l.startsWith("[recordings]")),
    ["[recordings] deleted old-saved from this computer: older than 30 days"],
  );
  check("the settings page shows 30 days chosen", await page.evaluate(() => document.querySelector("#keep").value), "30");
  await shot(page, "settings");

  // A dropped file: the bar moves, then the paragraphs.
  await page.goto(url("&page=home"));
  await page.waitForSelector(".dv2-drop", { timeout: 30_000 });
  await shot(page, "card-idle");
  await raw(page, "drop_files", { paths: [talkFile, cancelFile] });
  check("the first dropped file is being sent", await soon(page, async () => (await bar(page))?.[1] === "Sending the file"), true);
  const seen = [];
  for (let i = 0; i < 3; i++) {
    const look = await bar(page);
    if (look?.[1] === "Sending the file") {
      seen.push(look);
      await shot(page, `card-sending-${i + 1}`);
    }
    await page.waitForTimeout(350);
  }
  const values = seen.map((l) => Number(l[2]));
  const widths = seen.map((l) => l[3]);
  console.log(`(the bar read ${JSON.stringify(seen)})`);
  check("three screenshots while it is sent", seen.length, 3);
  check("the bar moves on between them", values.every((v, i) => i === 0 || v > values[i - 1]) && widths.every((w, i) => i === 0 || w > widths[i - 1]), true);
  check("the card names the file from its path", await page.evaluate(() => document.querySelector(".dv2-upload-file")?.textContent), "talk.mp3");
  check("all sent, the bar turns indeterminate while the service transcribes", await soon(page, async () => (await bar(page))?.[0] === "dv2-progress indeterminate"), true);
  await shot(page, "card-transcribing", { overflow: false });
  await page.waitForSelector(".dv2-transcript", { timeout: 30_000 });
  check(
    "the transcript shows in its paragraphs",
    await page.evaluate(() => Array.from(document.querySelectorAll(".dv2-transcript p")).map((p) => p.textContent)),
    ["Welcome to the planning call. We go through the launch first.", "Then the budget. Questions come last."],
  );
  check("with its name and length", await page.evaluate(() => document.querySelector(".dv2-upload-done .dv2-upload-name")?.textContent), "talk.mp3 · 13 min");
  check("only the first file was sent", (await raw(page, "get_history_cmd")).map((e) => e.file_name), ["talk.mp3"]);
  await shot(page, "card-done");

  // The history lists it as an upload; the card keeps its result meanwhile.
  await page.click("text=Open in History →");
  await page.waitForSelector(".dv2-entry", { timeout: 30_000 });
  check("the history shows the upload", await page.evaluate(() => document.querySelector(".dv2-entry-upload")?.textContent), "Uploadtalk.mp3 · 13 min");
  await shot(page, "history");
  await page.click('.dv2-nav-item:has-text("Home")');
  await page.waitForSelector(".dv2-transcript", { timeout: 30_000 });
  check("back home the card still shows the result", true, true);

  // A cancelled transcription shows no error.
  await page.click('button[aria-label="Close"]');
  await raw(page, "drop_files", { paths: [cancelFile] });
  check("the second file is being sent", await soon(page, async () => Number((await bar(page))?.[2] ?? 0) > 0), true);
  await page.click('.dv2-upload-row button:has-text("Cancel")');
  check("cancelled, the idle card is back", await soon(page, () => page.evaluate(() => !!document.querySelector(".dv2-drop"))), true);
  await page.waitForTimeout(500);
  check("and shows no error", await page.evaluate(() => document.querySelectorAll('[role="alert"]').length), 0);
  check("nothing more reached the history", (await raw(page, "get_history_cmd")).length, 1);
  await shot(page, "card-cancelled");
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
