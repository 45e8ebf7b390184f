// What the dashboard's browser checks share (see dashboard.mjs): the
// program's commands through the page bridge, waits on the page's text, and
// screenshots checked for text that leaves its box.
import { statSync } from "node:fs";
import { join } from "node:path";
import { overflowing } from "./harness.mjs";

export const raw = (page, name, args = {}) => page.evaluate(([n, a]) => window.__TALVORUNA__.invoke(n, a), [name, args]);
// Polls `probe` (an async function) until it answers true, for at most `timeout` ms.
export async function until(page, probe, timeout = 15_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await page.waitForTimeout(100)) if (await probe()) return true;
  return false;
}
export const text = (page) => page.evaluate(() => document.body.innerText);
export const waitText = (page, wanted, timeout = 15_000) =>
  page.waitForFunction((w) => document.body.innerText.includes(w), wanted, { timeout }).then(
    () => true,
    () => false,
  );

// A screenshot of the page as SHOTS_DIR/dashboard-{name}.png, checked to
// show something and to keep every text inside its box.
export const shooter = ({ check, shots }) =>
  async function shot(page, name) {
    const path = join(shots, `dashboard-${name}.png`);
    await page.screenshot({ path });
    const visible = (await text(page)).trim().length;
    check(`${name}: the screenshot is not blank`, statSync(path).size > 20_000 && visible > 20, true);
    check(`${name}: no text leaves its box`, await overflowing(page), []);
  };
