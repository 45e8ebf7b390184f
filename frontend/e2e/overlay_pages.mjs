// Pointer and drop events on the overlay pages in Debian's Chromium: the
// floating button's click, drag and sign-in paths, and a file dropped on
// the island's call setup. Serves the fake-host page with Vite's dev server
// on 127.0.0.1. Prints "PASS name" / "FAIL name: ..." per check and exits
// non-zero on a failure. Usage: node e2e/overlay_pages.mjs
import { openHarness } from "./harness.mjs";

const { port, context, check, fail, finish } = await openHarness({ viewport: { width: 600, height: 460 } });

const open = async (query) => {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/e2e/overlay.html?${query}`);
  await page.waitForSelector(query.includes("island") ? ".bar" : "[data-ball=voice]");
  await page.waitForTimeout(100);
  return page;
};
// What the page did since the last look: commands and emitted events.
const since = (page) =>
  page.evaluate(() => {
    const h = window.__host;
    const seen = window.__seen ?? { calls: 0, ops: 0 };
    const calls = h.calls.slice(seen.calls).map((c) => [c.name, c.args]);
    const events = h.ops.slice(seen.ops).filter((o) => o.name === "event:emit").map((o) => o.args.event);
    window.__seen = { calls: h.calls.length, ops: h.ops.length };
    return { calls, events };
  });
const centre = async (page, selector) => {
  const b = await page.locator(selector).boundingBox();
  return [b.x + b.width / 2, b.y + b.height / 2];
};
const named = (calls, ...names) => calls.filter(([n]) => names.includes(n));
// Waits (on a busy machine, up to 10 s) until the host has seen a command or
// an emitted event of that name since the last look; the check that follows
// then reads what came.
const seenSince = (page, name) =>
  page
    .waitForFunction(
      (n) => {
        const h = window.__host;
        const seen = window.__seen ?? { calls: 0, ops: 0 };
        return (
          h.calls.slice(seen.calls).some((c) => c.name === n) ||
          h.ops.slice(seen.ops).some((o) => o.name === "event:emit" && o.args.event === n)
        );
      },
      name,
      { timeout: 10_000 },
    )
    .catch(() => {});

try {
  {
    const page = await open("view=float");
    const [x, y] = await centre(page, "[data-ball=voice]");
    await since(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y);
    await page.waitForTimeout(50);
    await page.mouse.up();
    await seenSince(page, "drag_end");
    const drag = await since(page);
    check("a 4 px move drags the window by 4 px, then ends the drag", named(drag.calls, "drag_float_window", "drag_end"), [
      ["drag_float_window", { dx: 4, dy: 0 }],
      ["drag_end", {}],
    ]);
    check("a drag is no click", drag.events, []);

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 3, y + 3);
    await page.mouse.move(x, y);
    await page.mouse.up();
    await page.mouse.down();
    await page.mouse.up();
    await seenSince(page, "float-icon-clicked");
    await page.waitForTimeout(50);
    const clicks = await since(page);
    check("two quick clicks on the idle voice ball emit one click, and the 3 px wobble still counts as a click", clicks.events, ["float-icon-clicked"]);
    check("nothing moved the window", named(clicks.calls, "drag_float_window"), []);
    check("the ball shows the recording look at once", await page.getAttribute("[data-ball=voice]", "title"), "Stop Recording");

    await page.waitForTimeout(3100);
    await since(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.waitForTimeout(500);
    await page.mouse.up();
    check("a long press does nothing", (await since(page)).events, []);

    await page.click("[data-ball=voice]", { button: "right" });
    check("a right click asks for the button's menu", (await since(page)).events, ["float-icon-right-clicked"]);
    await page.close();
  }
  {
    const page = await open("view=float");
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.evaluate(() => window.__host.fire("recording-started"));
    await page.waitForTimeout(300);
    const look = await page.evaluate(() => {
      const ball = document.querySelector("[data-ball=voice]");
      return {
        running: document.getAnimations().filter((a) => a.playState === "running").length,
        glow: document.querySelectorAll(".float-glow").length,
        ring: getComputedStyle(ball).boxShadow,
      };
    });
    check("under reduced motion a recording ball has no glow disc and nothing animates", [look.running, look.glow], [0, 0]);
    check("it shows the static red ring instead", look.ring, "rgba(239, 68, 68, 0.4) 0px 0px 0px 4px");
    await page.close();
  }
  {
    const page = await open("view=float&signedIn=0");
    await since(page);
    await page.click("[data-ball=voice]");
    await page.waitForSelector(".float-hint");
    const r = await since(page);
    check("a signed-out click shows the sign-in hint", await page.textContent(".float-hint"), "Tap to log in");
    check("and grows the window to 64 x 140", named(r.calls, "resize_float_window").pop(), ["resize_float_window", { width: 64, height: 140 }]);
    check("and starts the browser sign-in", named(r.calls, "begin_sign_in").length, 1);
    check("without a click event", r.events, []);
    await page.waitForTimeout(2000);
    await page.waitForFunction(() => !document.querySelector(".float-hint"), null, { timeout: 10_000 }).catch(() => {});
    check("the hint goes after 2 s", await page.locator(".float-hint").count(), 0);
    await page.close();
  }
  {
    const page = await open("view=island");
    const ops = () => page.evaluate(() => window.__host.ops.map((o) => o.name).filter((n) => n === "window:start_dragging").length);
    const [bx, by] = await centre(page, ".isl-toolbar .isl-spacer");
    await page.mouse.move(bx, by);
    await page.mouse.down();
    await page.mouse.up();
    check("a press on the bar outside its controls drags the window", await ops(), 1);
    await since(page);
    const [ix, iy] = await centre(page, ".isl-input");
    await page.mouse.move(ix, iy);
    await page.mouse.down();
    await page.mouse.up();
    check("a press on the unfocused typing box drags at once", await ops(), 2);
    check("and does not focus it yet", await page.evaluate(() => document.activeElement?.className), "");
    // The box takes the keyboard 250 ms after the press once the host says
    // the window did not move; on a busy machine that answer comes late.
    await page
      .waitForFunction(() => document.activeElement?.className === "isl-input", null, { timeout: 10_000 })
      .catch(() => {});
    check("250 ms later, the window not moved, it takes the keyboard", await page.evaluate(() => document.activeElement?.className), "isl-input");
    check("through the host", named((await since(page)).calls, "focus_island_cmd").length, 1);
    await page.mouse.down();
    await page.mouse.move(ix + 2, iy);
    await page.mouse.move(ix + 4, iy);
    await page.mouse.up();
    check("moving 4 px inside the focused box drags the window instead of selecting", await ops(), 3);
    await page.close();
  }
  {
    const page = await open("view=island&mode=meeting");
    await page.waitForSelector(".isl-setup");
    await since(page);
    await page.evaluate(() => window.__host.fire("window:drag-drop", { paths: ["/home/u/agenda.pdf"], position: { x: 10, y: 10 } }));
    await seenSince(page, "upload_context_file");
    check("a file dropped on the setup panel is uploaded from its path", named((await since(page)).calls, "upload_context_file"), [
      ["upload_context_file", { mode: "meeting", kind: "cv", path: "/home/u/agenda.pdf" }],
    ]);
    await page.close();
  }
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
