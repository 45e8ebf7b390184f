// Checks of the shared look that need a real browser: what assistive
// technology reads for the step dots, their drawn sizes and colours, and
// that nothing animates when the system asks for reduced motion. Serves the
// component page with Vite's dev server on 127.0.0.1 and drives Debian's
// Chromium. Prints "PASS name" / "FAIL name: ..." per check and exits
// non-zero on a failure. Usage: node e2e/shared_look.mjs
import { openHarness } from "./harness.mjs";

const { port, context, check, fail, finish } = await openHarness({});

const dots = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll(".tvr-step-dot")).map((d) => {
      const s = getComputedStyle(d);
      return [s.width, s.backgroundColor];
    }),
  );
const running = (page) =>
  page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").map((a) => `${a.constructor.name} ${a.animationName ?? a.transitionProperty} ${a.effect?.target?.className}`));

try {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/e2e/kit.html`);
  await page.waitForSelector(".tvr-step-dots");

  check("the step dots are read as one image with its step", await page.locator(".tvr-step-dots").ariaSnapshot(), '- img "Step 1 of 5"');
  const brand = "rgb(201, 74, 21)";
  const grey = "rgba(60, 50, 40, 0.25)";
  check("the current dot is wide and brand-coloured, the rest narrow and grey", await dots(page), [
    ["18px", brand],
    ["6px", grey],
    ["6px", grey],
    ["6px", grey],
    ["6px", grey],
  ]);
  check("with motion allowed the callout, rings and spinner move", (await running(page)).length > 0, true);
  await page.evaluate(() => window.setStep(2));
  await page.waitForFunction(() => document.querySelector(".tvr-step-dots").getAttribute("aria-label") === "Step 3 of 5");
  check("a step change is announced", await page.getByRole("img", { name: "Step 3 of 5" }).count(), 1);
  await page.waitForTimeout(400);
  check("after the change the dots up to the current one are brand-coloured", (await dots(page)).map((d) => d[1]), [brand, brand, brand, grey, grey]);

  const reduceFlag = () => page.evaluate(() => document.getElementById("motion").dataset.reduce);
  check("script-driven motion is allowed at first", await reduceFlag(), "false");
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.waitForFunction(() => document.getElementById("motion").dataset.reduce === "true", null, { timeout: 5000 }).catch(() => {});
  check("a change of the system setting reaches script-driven motion at once", await reduceFlag(), "true");
  await page.reload();
  await page.waitForSelector(".tvr-step-dots");
  check("with reduced motion nothing animates", await running(page), []);
  check(
    "the callout stands still",
    await page.evaluate(() => getComputedStyle(document.querySelector(".tvr-callout")).animationName),
    "none",
  );
  await page.evaluate(() => window.setStep(3));
  await page.waitForFunction(() => document.querySelector(".tvr-step-dots").getAttribute("aria-label") === "Step 4 of 5");
  check("a step change with reduced motion runs no transition", await running(page), []);
  check("and lands at once", (await dots(page)).map((d) => d[0]), ["6px", "6px", "6px", "18px", "6px"]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
