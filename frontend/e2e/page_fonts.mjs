// The serif texts (the tour's titles, the journal's paper) are drawn with
// the font the pages name, which the pages carry with them, so no machine
// falls back to a serif of its own; the build ships each embedded font's
// licence beside it. Asks Chromium which font drew each text. Prints
// "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
// Usage: node e2e/page_fonts.mjs
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { openBuiltPages, VIEWS } from "./built_pages.mjs";

const { check, fail, finish, open, outDir } = await openBuiltPages();

// The fonts that drew the first element matching `selector`, as
// [family, embedded] pairs, once the page's fonts have loaded.
const drawnWith = async (page, selector) => {
  await page.evaluate(() => document.fonts.ready);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  if (!nodeId) return null;
  const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
  await cdp.detach();
  return fonts.map((f) => [f.familyName, f.isCustomFont]);
};
// The family the page's serif texts ask for first.
const named = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--tvr-font-serif").split(",")[0].trim().replace(/^["']|["']$/g, ""));

try {
  const texts = [
    ["tour", ".tour-title", "the tour's title"],
    ["dashboard journal", ".dv2-paper-today", "the journal's date"],
    ["dashboard journal", ".dv2-paper-empty", "the journal's empty page"],
  ];
  for (const [viewName, selector, what] of texts) {
    const page = await open(VIEWS.find((v) => v.name === viewName));
    if (!page) continue;
    const family = await named(page);
    const fonts = await drawnWith(page, selector);
    check(`${what} is drawn only with the font the pages carry`, fonts && fonts.length > 0 && fonts.every(([, embedded]) => embedded), true);
    check(`${what} is drawn with the font the pages name (${family})`, fonts?.map(([f]) => family.startsWith(f)).every(Boolean) ?? false, true);
    if (fonts && !fonts.every(([, embedded]) => embedded)) console.log(`(${what} was drawn with ${JSON.stringify(fonts)})`);
    await page.close();
  }
  for (const name of ["geist", "source-serif-4"]) {
    const path = join(outDir, "licenses", `${name}.txt`);
    check(`the build carries the licence of ${name}`, existsSync(path) && readFileSync(path, "utf8").includes("SIL Open Font License, Version 1.1"), true);
  }
} catch (e) {
  fail(`the run: ${e?.stack ?? e}`);
}
await finish();
