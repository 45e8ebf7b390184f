// The dashboard's home page and the guided tour in Debian's Chromium over
// the browser page host, against the program's commands and a prepared
// history and recordings folder (see tests/tools/home_tour_probe.cpp): the
// recent items, the call setup card, and the tour card walked to its end
// and skipped, with the float page hearing every step. Screenshots go to
// SHOTS_DIR; each is checked for text that leaves its box.
// Usage: node e2e/home_tour.mjs BASE TOKEN SHOTS_DIR
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { mkdirSync } from "node:fs";
import { raw, shooter, SIGN_IN, until, waitText } from "./dashboard_kit.mjs";
import { openBrowser } from "./harness.mjs";

const [base, token, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const SIZE = { width: 1100, height: 760 };
const SMALLEST = { width: 900, height: 650 };
const { context, check, fail, finish } = await openBrowser({ viewport: SIZE });
const page = (view, extra = "") => `${base}/index.html?view=${view}&__label=${view}&__token=${token}${extra}`;

const pageShot = shooter({ check, shots, prefix: "", belowWindow: true });
async function shot(p, name, minBytes = 20_000) {
  // Taken once the entrance animations (not the endless pulses) are over.
  await p.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
  await pageShot(p, name, { minBytes });
}

const recentRows = (p) =>
  p.evaluate(() =>
    Array.from(document.querySelectorAll(".home-recent-row")).map((r) => [
      r.querySelector(".dv2-tag").textContent,
      r.querySelector(".home-recent-label").textContent,
      r.querySelector("button").getAttribute("aria-label") ?? r.querySelector("button").textContent,
    ]),
  );

try {
  const home = await context.newPage();
  await home.goto(page("dashboard"));
  await raw(home, "save_auth_token", { token: SIGN_IN });

  // The home page with the prepared history and recordings.
  await home.goto(page("dashboard", "&page=home"));
  await home.waitForSelector(".home-recent-row", { timeout: 15_000 }).catch(() => {});
  await until(home, async () => (await recentRows(home)).some((r) => r[1].includes("Acme")));
  check("the recent items: dictations, the titled call and the transcribed file, newest first", await recentRows(home), [
    ["Voice", "Standup moved to ten tomorrow", "Copy this dictation"],
    ["Vivodor", "Interview · Acme backend screen · 25 min", "Notes"],
    ["Voice", (await raw(home, "get_history_cmd")).find((e) => e.id === "budget").text, "Copy this dictation"],
    ["Upload", "board-meeting-recording-march.m4a · 31 min", "Copy this transcript"],
  ]);
  check(
    "a long dictation is cut to one line",
    await home.evaluate(() => {
      const el = document.querySelectorAll(".home-recent-label")[2];
      return el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === "ellipsis";
    }),
    true,
  );
  const toggle = (await raw(home, "get_settings_cmd")).recording_mode === "toggle";
  check("the tiles say how dictation works", await waitText(home, toggle ? "1 · Tap Ctrl+Super" : "1 · Hold Ctrl+Super"), true);
  check("today's journal card asks for a few words", await waitText(home, "How was your day? A few words is plenty."), true);
  await shot(home, "home-voice");
  await home.setViewportSize(SMALLEST);
  await shot(home, "home-voice-smallest");
  await home.setViewportSize(SIZE);

  await home.click("text=Notes");
  check("a call's Notes opens the calls page", await home.evaluate(() => document.querySelector("main").getAttribute("aria-label")), "calls");

  // The call setup card of the assistant mode.
  const settings = await raw(home, "get_settings_cmd");
  await raw(home, "save_settings_cmd", { settings: { ...settings, agent_mode: "coding" } });
  await home.goto(page("dashboard", "&page=home"));
  await home.waitForSelector(".home-voice");
  await raw(home, "probe_app_mode", { mode: "ai_paste" });
  check("in the assistant mode the call setup card shows", await waitText(home, "Listens to your call, meeting or interview"), true);
  check(
    "the coding interview is an interview",
    await home.evaluate(() => document.querySelector('.home-type[aria-pressed="true"] b')?.textContent),
    "Interview",
  );
  await home.click("text=Start interview");
  check("an interview without a CV does not start", await waitText(home, "Add your CV to start — the answers are built from it."), true);
  await shot(home, "home-call-setup");
  await home.setViewportSize(SMALLEST);
  await shot(home, "home-call-setup-smallest");
  await home.setViewportSize(SIZE);
  await home.click('.home-type:has-text("Meeting")');
  await home.fill("#home-field", "Weekly product sync");
  await shot(home, "home-meeting");
  await raw(home, "probe_app_mode", { mode: "stt" });
  check("the page follows the mode back to dictation", await waitText(home, "Words Talvoruna should know"), true);

  // The float page hears the tour's steps.
  const float = await context.newPage();
  await float.setViewportSize({ width: 120, height: 160 });
  await float.goto(page("float"));
  await float.evaluate(() => {
    window.__steps = [];
    return window.__TALVORUNA__.listen("tour-step", (e) => window.__steps.push(e.payload));
  });
  const heard = () => float.evaluate(() => window.__steps);

  // The tour starts as the settings page starts it; its window waits for the page.
  await raw(home, "start_tour");
  check("the card's window is made, hidden", await until(home, async () => (await raw(home, "probe_tour_window"))?.visible === false), true);
  const tour = await context.newPage();
  await tour.setViewportSize({ width: 312, height: 320 });
  await tour.goto(page("tour"));
  await tour.waitForSelector(".tour-card");
  const title = () => tour.evaluate(() => document.querySelector(".tour-title").textContent);
  const waitTitle = (wanted, timeout = 10_000) =>
    tour.waitForFunction((w) => document.querySelector(".tour-title")?.textContent === w, wanted, { timeout }).then(
      () => true,
      () => false,
    );
  check("the card's height places its window beside the button", await until(tour, async () => (await raw(tour, "probe_tour_window"))?.visible === true), true);
  const cardHeight = () => tour.evaluate(() => Math.ceil(document.querySelector(".tour-card").getBoundingClientRect().height) + 4);
  check(
    "the window is as high as the card, also once its font has come",
    await until(tour, async () => (await raw(tour, "probe_tour_window")).height === (await cardHeight())),
    true,
  );
  const frame = await raw(tour, "probe_tour_window");
  check("to the left of the button in the right half, 312 wide", [frame.x, frame.width], [1800 - 312 - 6, 312]);
  check(
    "the card stands left of the button with its arrow on the right edge",
    await tour.evaluate(() => [document.querySelector(".tour-card").className, document.querySelector(".tour-root").style.paddingRight]),
    ["tour-card arrow-right", "12px"],
  );
  check(
    "the arrow points at the button's centre",
    await tour.evaluate(() => {
      const r = document.querySelector(".tour-arrow").getBoundingClientRect();
      return Math.round((r.top + r.bottom) / 2);
    }),
    548 - frame.y,
  );
  check("step 1 points the float at the voice button", await until(float, async () => (await heard()).length === 1), true);
  await shot(tour, "tour-step-1", 5_000);

  // A dictation finishes step 1 by itself.
  await home.evaluate(() => window.__TALVORUNA__.emit("transcription-result", "hello"));
  check("a dictation on step 1 is confirmed", await waitText(tour, "Nice, that's it."), true);
  await shot(tour, "tour-step-1-nice", 5_000);
  check("and 1.4 s later the tour shows step 2", await waitTitle("Help on your calls"), true);
  // Switching to the assistant finishes step 2.
  await home.evaluate(() => window.__TALVORUNA__.emit("mode-changed", "ai_paste"));
  check("switching to the assistant moves on to step 3", await waitTitle("Seen when you share your screen"), true);
  await shot(tour, "tour-step-3", 5_000);
  await tour.click("text=Next");
  check("Next shows step 4", await waitTitle("Pick a call, then start"), true);
  await tour.click("text=Next");
  check("Next shows step 5", await waitTitle("Everything you said, saved"), true);
  await shot(tour, "tour-step-5", 5_000);
  check("the float heard each step's target", await until(float, async () => (await heard()).length === 4), true);
  check("voice, agent, none, then voice again", await heard(), ["voice", "agent", null, "voice"]);
  check("the float glows around its voice button", await float.evaluate(() => document.querySelectorAll(".tour-glow").length > 0), true);
  await tour.click("text=Done");
  check("Done ends the tour as finished", await until(home, async () => (await raw(home, "probe_tour_log")).includes("[tour] finished")), true);
  check("the window is closed", await until(home, async () => (await raw(home, "probe_tour_window")) === null), true);
  check("and the float hears the highlight end", await until(float, async () => (await heard()).length === 5), true);
  check("with no target", (await heard()).at(-1), null);
  await tour.close();

  // Started again, it is a new card; a start while it shows restarts it; the x skips it.
  await raw(home, "start_tour");
  await until(home, async () => (await raw(home, "probe_tour_window")) !== null);
  const again = await context.newPage();
  await again.setViewportSize({ width: 312, height: 320 });
  await again.goto(page("tour"));
  await again.waitForSelector(".tour-card");
  await again.click("text=Next");
  await again.click("text=Next");
  await again.waitForFunction(() => document.querySelector(".tour-title").textContent === "Seen when you share your screen");
  await raw(home, "start_tour");
  check(
    "a start while the card shows restarts it at step 1",
    await again.waitForFunction(() => document.querySelector(".tour-title").textContent.startsWith("Hold "), null, { timeout: 10_000 }).then(
      () => true,
      () => false,
    ),
    true,
  );
  await again.click('[aria-label="Close the tour"]');
  check("the x skips it", await until(home, async () => (await raw(home, "probe_tour_log")).at(-1) === "[tour] skipped"), true);
  check("the log tells both ends", await raw(home, "probe_tour_log"), ["[tour] started", "[tour] finished", "[tour] started", "[tour] skipped"]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
