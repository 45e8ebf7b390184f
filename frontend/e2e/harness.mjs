// What every browser check of the pages shares: Vite's dev server for the
// pages on 127.0.0.1, Debian's Chromium in a fresh profile, one
// "PASS name" / "FAIL name: ..." line per check, and the clean-up with the
// exit code (non-zero after a failure).
import { chromium } from "playwright-core";
import { createServer } from "vite";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..");

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
];

// `viewport` and `args` (added to the usual flags) go to the browser.
export async function openHarness({ viewport, args = [] } = {}) {
  const cacheDir = mkdtempSync(join(tmpdir(), "tv-vite-"));
  const server = await createServer({
    root,
    configFile: join(root, "vite.config.ts"),
    logLevel: "error",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false, watch: null },
    cacheDir,
  });
  await server.listen();
  const { port } = server.httpServer.address();
  const profile = mkdtempSync(join(tmpdir(), "tv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    ...(viewport ? { viewport } : {}),
    args: [...chromiumArgs, ...args],
  });
  let failed = 0;
  const fail = (text) => {
    failed++;
    console.log(`FAIL ${text}`);
  };
  const check = (name, got, expected) => {
    const g = JSON.stringify(got);
    const e = JSON.stringify(expected);
    if (g === e) console.log(`PASS ${name}`);
    else fail(`${name}: got ${g}, expected ${e}`);
  };
  // Closes the browser and the server, removes their folders and exits.
  const finish = async () => {
    try {
      await context.close();
      await server.close();
    } finally {
      rmSync(profile, { recursive: true, force: true });
      rmSync(cacheDir, { recursive: true, force: true });
    }
    process.exit(failed ? 1 : 0);
  };
  return { port, context, check, fail, finish };
}
