// What the dashboard's browser checks share (see dashboard.mjs): the sign-in
// token and the dashboard's address, the program's commands through the page
// bridge, waits on the page's text, and screenshots checked for text that
// leaves its box.
import { statSync } from "node:fs";
import { join } from "node:path";
import { overflowing } from "./harness.mjs";

// A sign-in token whose payload names the account "user-1".
export const SIGN_IN = `h.${Buffer.from(JSON.stringify({ sub: "user-1" })).toString("base64url")}.s`;
// The dashboard's address on the browser page host at `base`, with `extra`
// query parameters ("&page=...").
export const dashboardAt = (base, token) => (extra = "") => `${base}/index.html?view=dashboard&__label=dashboard&__token=${token}${extra}`;

export const raw = (page, name, args = {}) => page.evaluate(([n, a]) => window.__TALVORUNA__.invoke(n, a), [name, args]);
// Polls `probe` (an async function) every `every` ms until it answers true,
// for at most `timeout` ms.
export async function until(page, probe, timeout = 15_000, every = 100) {
  for (const end = Date.now() + timeout; Date.now() < end; await page.waitForTimeout(every)) if (await probe()) return true;
  return false;
}
export const text = (page) => page.evaluate(() => document.body.innerText);
export const waitText = (page, wanted, timeout = 15_000) =>
  page.waitForFunction((w) => document.body.innerText.includes(w), wanted, { timeout }).then(
    () => true,
    () => false,
  );

// A screenshot of the page as SHOTS_DIR/{prefix}{name}.png, checked to show
// something (a file over `minBytes`) and, unless `overflow` is false, to keep
// every text inside its box (with `belowWindow`, see overflowing).
export const shooter = ({ check, shots, prefix = "dashboard-", belowWindow = false }) =>
  async function shot(page, name, { overflow = true, minBytes = 20_000 } = {}) {
    const path = join(shots, `${prefix}${name}.png`);
    await page.screenshot({ path });
    const visible = (await text(page)).trim().length;
    check(`${name}: the screenshot is not blank`, statSync(path).size > minBytes && visible > 20, true);
    if (overflow) check(`${name}: no text leaves its box`, await overflowing(page, { belowWindow }), []);
  };
