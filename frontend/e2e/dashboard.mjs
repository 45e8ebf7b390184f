// The dashboard in Debian's Chromium over the browser page host, against
// the program's settings and account commands and the fake service's
// journal (see tests/tools/dashboard_probe.cpp): the sign-in screens, every
// page by its link, the update-required screen while signed out, the
// docked bar's glide, and the journal in two windows with its repair,
// refusal and retries. Screenshots at 1100 x 760 (and at the window's
// smallest size, 900 x 650) go to SHOTS_DIR; each is checked for text that
// leaves its box.
// Usage: node e2e/dashboard.mjs BASE TOKEN SHOTS_DIR
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { mkdirSync } from "node:fs";
import { dashboardAt, raw, shooter, SIGN_IN, until, waitText } from "./dashboard_kit.mjs";
import { openBrowser } from "./harness.mjs";

const [base, token, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const SIZE = { width: 1100, height: 760 };
const SMALLEST = { width: 900, height: 650 };
const { context, check, fail, finish } = await openBrowser({ viewport: SIZE });
const url = dashboardAt(base, token);

// The journal's sync status tag on the paper.
const tag = (page) => page.evaluate(() => document.querySelector(".dv2-paper-top .dv2-tag, .dv2-paper-top .dv2-pill-ok")?.textContent ?? null);
const waitTag = (page, wanted, timeout = 15_000) =>
  page
    .waitForFunction((w) => document.querySelector(".dv2-paper-top .dv2-tag, .dv2-paper-top .dv2-pill-ok")?.textContent === w, wanted, { timeout })
    .then(
      () => true,
      async () => {
        console.log(`(the tag reads ${JSON.stringify(await tag(page))})`);
        return false;
      },
    );
const shot = shooter({ check, shots });

try {
  const a = await context.newPage();
  await a.goto(url());
  check("signed out, the dashboard asks to sign in", await waitText(a, "Sign in to Talvoruna"), true);
  await shot(a, "signed-out");

  // Signing in through the program's own command, then every page by its link.
  await raw(a, "save_auth_token", { token: SIGN_IN });
  for (const id of ["home", "history", "journal", "calls", "settings", "support", "account"]) {
    await a.goto(url(`&page=${id}`));
    await a.waitForSelector(`main[aria-label="${id}"]`, { timeout: 15_000 }).catch(() => {});
    const current = await a.evaluate(() => document.querySelector('[aria-current="page"]')?.textContent ?? null);
    check(`the link to ${id} opens it`, [await a.evaluate(() => document.querySelector("main")?.getAttribute("aria-label")), current !== null], [id, true]);
    if (id === "home") {
      check("the announcement shows with its bullets", await waitText(a, "• Talk about your day"), true);
      // The rail shows at once; the name comes with the account record.
      await a.waitForFunction(() => document.querySelector(".dv2-profile")?.innerText === "JD\nJane Doe", null, { timeout: 15_000 }).catch(() => {});
      check("the rail names the account from its e-mail", await a.evaluate(() => document.querySelector(".dv2-profile")?.innerText), "JD\nJane Doe");
    }
    await shot(a, id);
  }
  await a.goto(url("&page=calls&call=abc"));
  await a.waitForSelector("main", { timeout: 15_000 });
  check("a call link opens the calls page", await a.evaluate(() => document.querySelector("main").getAttribute("aria-label")), "calls");
  await a.goto(url("&page=notes"));
  await a.waitForSelector("main", { timeout: 15_000 });
  check("an unknown page opens home", await a.evaluate(() => document.querySelector("main").getAttribute("aria-label")), "home");

  // The docked bar moves the page down by 28 px, gliding for 224 ms.
  await a.goto(url("&page=journal"));
  await a.waitForSelector("main");
  const padding = () => a.evaluate(() => getComputedStyle(document.querySelector("main")).paddingTop);
  check("the page area starts 36 px down", await padding(), "36px");
  // The animations are caught as they start: on a busy machine a 224 ms glide
  // can be over before a later look would find it.
  const glide = await a.evaluate(async () => {
    const started = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (...args) {
      const made = animate.apply(this, args);
      started.push(made);
      return made;
    };
    try {
      await window.__TALVORUNA__.emit("dock-layout", { layout: "pill", height: 38 });
      const until = Date.now() + 5000;
      while (getComputedStyle(document.querySelector("main")).paddingTop !== "64px" && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    } finally {
      Element.prototype.animate = animate;
    }
    return started.map((x) => [x.effect.getTiming().duration, x.effect.getTiming().easing, x.effect.getKeyframes()[0].transform]);
  });
  check("docked as a pill it starts 64 px down", await padding(), "64px");
  check("and the content glides there", glide.length > 0 && glide.every((g) => g[0] === 224 && g[1] === "cubic-bezier(0.23, 1, 0.32, 1)" && g[2] === "translateY(-28px)"), true);
  await a.waitForFunction(() => document.getAnimations().every((x) => x.playState !== "running"), null, { timeout: 5000 }).catch(() => {});
  await a.emulateMedia({ reducedMotion: "reduce" });
  // A full bar with a notice line (164 px tall) moves the page below it.
  await a.evaluate(() => window.__TALVORUNA__.emit("dock-layout", { layout: "full", height: 164 }));
  await a.waitForFunction(() => getComputedStyle(document.querySelector("main")).paddingTop === "192px", null, { timeout: 5000 }).catch(() => {});
  check("docked as a full bar with a notice line it starts below the bar", await padding(), "192px");
  await a.evaluate(() => window.__TALVORUNA__.emit("dock-layout", { layout: "none", height: 0 }));
  await a.waitForFunction(() => getComputedStyle(document.querySelector("main")).paddingTop === "36px", null, { timeout: 5000 }).catch(() => {});
  check("with reduced motion it jumps back", await a.evaluate(() => document.getAnimations().filter((x) => x.playState === "running" && x.effect.getTiming().duration === 224).length), 0);
  await a.emulateMedia({ reducedMotion: "no-preference" });

  // The journal in two windows: a change in one shows in the other.
  const b = await context.newPage();
  await b.goto(url("&page=journal"));
  await b.waitForSelector("#dv2-composer-text");
  await a.reload();
  await a.waitForSelector("#dv2-composer-text");
  await a.fill("#dv2-composer-text", "Hello from the first window");
  await a.press("#dv2-composer-text", "Enter");
  check("an entry written in one window appears in the other", await waitText(b, "Hello from the first window"), true);
  const entrySent = (list) => list.some(([m, t, auth]) => m === "PUT" && t.includes("/entries/") && auth === `Bearer ${SIGN_IN}`);
  check("the entry went to the service with the sign-in token", await until(a, async () => entrySent(await raw(a, "journal_requests"))), true);
  check("and is saved to the account", await waitTag(a, "Saved to your account"), true);
  let asked = await raw(a, "journal_requests");
  check("the first pull is a full one", asked.find(([m]) => m === "GET")?.[1], "/api/journal");
  await shot(a, "journal-entry");

  // A 404 of an entry sends its page first and the entry again; a second
  // 404 refuses it. One window sends it: the other is closed, once both
  // hold the same journal.
  check("the other window shows it saved", await waitTag(b, "Saved to your account"), true);
  await a.close();
  const before = (await raw(b, "journal_requests")).length;
  await b.fill("#dv2-composer-text", "REFUSE-404 this one");
  await b.press("#dv2-composer-text", "Enter");
  check("a refused entry stays on this computer", await waitTag(b, "1 change only on this computer"), true);
  asked = (await raw(b, "journal_requests")).slice(before).filter(([m]) => m === "PUT");
  check("the entry, then its page, then the entry once more", asked.map(([, t]) => (t.includes("/entries/") ? "entry" : "page")), ["entry", "page", "entry"]);
  check("the page tells of it", await waitText(b, "One change couldn't be saved to your account"), true);
  await shot(b, "journal-refused");
  await b.close();

  // Retries on the page's own clock: the first comes 5 s after the failure.
  const c = await context.newPage();
  await c.clock.install();
  await c.goto(url("&page=journal"));
  await c.waitForSelector("#dv2-composer-text");
  // From here the page's time moves only when the test moves it.
  await c.click("#dv2-composer-text");
  await waitTag(c, "1 change only on this computer");
  await c.clock.pauseAt(Date.now() + 2000);
  await raw(c, "fail_journal_writes", { count: 1 });
  const puts = async () => (await raw(c, "journal_requests")).filter(([m]) => m === "PUT").length;
  const sentBefore = await puts();
  await c.fill("#dv2-composer-text", "Written while the service is down");
  await c.press("#dv2-composer-text", "Enter");
  check("a failed write waits", await waitTag(c, "Not saved yet · 1 change waiting"), true);
  const afterFailure = await puts();
  await c.clock.runFor(4500);
  // A retry fired too early would reach the fake well within this time.
  await c.waitForTimeout(500);
  check("no retry before 5 s", [await puts(), await tag(c)], [afterFailure, "Not saved yet · 1 change waiting"]);
  await c.clock.runFor(600);
  // Saved, but for the change the service refused earlier.
  check("the retry at 5 s saves it", await waitTag(c, "1 change only on this computer"), true);
  check("one write failed, one went through", [afterFailure - sentBefore, (await puts()) - sentBefore], [1, 2]);
  // The clock is the browser's: let it flow again for the pages after.
  await c.clock.resume();
  await c.close();

  // A required update shows even signed out, and hides the rail.
  const d = await context.newPage();
  await d.goto(url());
  await d.waitForSelector("main");
  await raw(d, "set_update", { update: { version: "2.13.0", mandatory: true } });
  await raw(d, "logout");
  await d.reload();
  check("signed out with a required update, the update screen shows", await waitText(d, "Update required"), true);
  check(
    "with its text and no rail",
    [await waitText(d, "Talvoruna 2.13.0 fixes problems in the version you're running. Dictation is paused until you update. It takes about a minute."), await d.locator(".dv2-nav").count()],
    [true, 0],
  );
  await shot(d, "update-required");

  // The window at its smallest size.
  await raw(d, "set_update", { update: null });
  await raw(d, "save_auth_token", { token: SIGN_IN });
  await d.setViewportSize(SMALLEST);
  await d.goto(url("&page=journal"));
  await d.waitForSelector("#dv2-composer-text");
  await waitText(d, "Hello from the first window");
  await shot(d, "journal-smallest");
  await d.goto(url("&page=home"));
  await d.waitForSelector("main");
  await shot(d, "home-smallest");
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
