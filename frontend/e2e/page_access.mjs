// Every window's page under axe-core in Debian's Chromium: the seven
// dashboard pages (Home and Settings with an empty list of words, and with
// words), the onboarding, the tray popover, the tour and the overlays (the
// floating button, the island, the preview strip), built as the program
// embeds them. A critical or serious finding fails; the lesser ones are
// listed. Prints "PASS name" / "FAIL name: ..." per check and exits
// non-zero on a failure. Usage: node e2e/page_access.mjs
import { createRequire } from "node:module";
import { openBuiltPages, VIEWS } from "./built_pages.mjs";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const BLOCKING = ["critical", "serious"];

const { check, fail, finish, open } = await openBuiltPages();

// axe's findings on the page as it is drawn now, one line each.
const audit = async (page) => {
  await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations);
  return violations.map((v) => ({ impact: v.impact, line: `${v.impact} ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(", ")})` }));
};
const audited = async (name, view, more = {}) => {
  const page = await open(view, more);
  if (!page) return;
  const found = await audit(page);
  for (const f of found.filter((f) => !BLOCKING.includes(f.impact))) console.log(`(${name}: ${f.line})`);
  check(`${name} has no critical or serious finding`, found.filter((f) => BLOCKING.includes(f.impact)).map((f) => f.line), []);
  await page.close();
};

try {
  for (const view of VIEWS) await audited(view.name, view);
  for (const id of ["home", "settings"]) {
    const view = VIEWS.find((v) => v.name === `dashboard ${id}`);
    await audited(`dashboard ${id} with words`, view, { get_custom_words: ["Talvoruna", "Vivodor"] });
  }
} catch (e) {
  fail(`the run: ${e?.stack ?? e}`);
}
await finish();
