// What the dashboard's browser checks share (see dashboard.mjs): the
// program's commands through the page bridge, waits on the page's text, and
// screenshots checked for text that leaves its box.
import { statSync } from "node:fs";
import { join } from "node:path";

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

// Text that does not fit its box: a text run wider or taller than the
// element that holds it, unless that element cuts it on purpose (ellipsis,
// clamped lines, a scrolling area); and anything wider than the window.
export const overflowing = (page) =>
  page.evaluate(() => {
    const out = [];
    const clips = (el) => {
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.overflowX !== "visible" || s.overflowY !== "visible") return true;
      }
      return false;
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (!el || el.closest(".dv2-sr") || getComputedStyle(el).visibility === "hidden") continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      if (r.width === 0) continue;
      const outside = r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 2 || r.bottom > box.bottom + 2;
      if (outside && !clips(el)) out.push(`${n.textContent.trim().slice(0, 40)} (${el.className})`);
      if (r.right > innerWidth + 1 && !clips(el)) out.push(`past the window: ${n.textContent.trim().slice(0, 40)}`);
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push("the page scrolls sideways");
    return out;
  });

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
