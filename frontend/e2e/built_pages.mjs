// The pages as the program embeds them: Vite's production build into a
// fresh folder, served from 127.0.0.1 (a port the system picks), opened in
// Debian's Chromium with the stand-in bridge of the harness, signed in.
// Every view a window can show is listed in VIEWS, the seven dashboard
// pages and the overlays among them.
import { build } from "vite";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { commonAnswers, installBridge, openBrowser, root } from "./harness.mjs";

export const DASHBOARD_PAGES = ["home", "history", "journal", "calls", "settings", "support", "account"];

// Each view by its address, and what shows that it has drawn.
export const VIEWS = [
  ...DASHBOARD_PAGES.map((id) => ({ name: `dashboard ${id}`, query: `view=dashboard&page=${id}`, ready: `main[aria-label="${id}"]` })),
  { name: "onboarding", query: "view=welcome", ready: ".ob-h1" },
  { name: "tray popover", query: "view=popover", ready: ".pv" },
  { name: "tour", query: "view=tour", ready: ".tour-title" },
  { name: "float", query: "view=float", ready: "[data-ball=voice]" },
  { name: "island", query: "view=island", ready: ".bar" },
  { name: "preview strip", query: "view=preview", ready: "#root > *" },
];

// A signed-in user with an empty history, no calls and no custom words.
export const signedInAnswers = {
  ...commonAnswers,
  get_auth_token: "t",
  get_user_info: { email: "jane.doe@example.com", display_name: "Jane Doe" },
  list_announcements: [],
  report_client_error_cmd: null,
  get_custom_words: [],
  app_version: "2.12.2",
  ghost_locked_cmd: false,
  get_settings_cmd: {
    app_mode: "stt",
    agent_mode: "interview",
    last_call_mode: "",
    language: "en",
    launch_at_login: false,
    ghost_mode: false,
    cloud_audio: true,
    sync_history: true,
    api_url: "",
  },
};

// Builds the pages into a new folder; `remove()` deletes it.
export async function buildPages() {
  const outDir = mkdtempSync(join(tmpdir(), "tv-pages-"));
  await build({ root, configFile: join(root, "vite.config.ts"), logLevel: "error", build: { outDir, emptyOutDir: true } });
  return { outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}

// Every file of the build, as [path below the folder, text] for the ones
// the pages read as text (scripts, styles, the document).
export function builtTexts(outDir) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if ([".js", ".css", ".html"].includes(extname(name))) out.push([path.slice(outDir.length + 1), readFileSync(path, "utf8")]);
    }
  };
  walk(outDir);
  return out;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".mp4": "video/mp4", ".woff2": "font/woff2", ".txt": "text/plain" };

// Serves the folder read-only on 127.0.0.1; a path that leaves it is a 404.
export async function serveFolder(dir) {
  const server = createServer((req, res) => {
    const path = normalize(join(dir, decodeURIComponent(new URL(req.url, "http://x").pathname)));
    let body = null;
    if (path.startsWith(dir + "/")) {
      try {
        body = readFileSync(path);
      } catch {
        body = null;
      }
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" }).end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { port: server.address().port, close: () => new Promise((ok) => server.close(ok)) };
}

// Builds and serves the pages and opens the browser; `open(view)` gives a
// tab with that view drawn (or null, with a failure, when it never draws),
// its bridge answering `more` over the usual answers.
export async function openBuiltPages({ viewport = { width: 1100, height: 760 }, answers = signedInAnswers } = {}) {
  const pages = await buildPages();
  const served = await serveFolder(pages.outDir);
  const browser = await openBrowser({
    viewport,
    cleanUp: async () => {
      try {
        await served.close();
      } finally {
        pages.remove();
      }
    },
  });
  const open = async (view, more = {}) => {
    const page = await browser.context.newPage();
    await page.addInitScript(installBridge, { ...answers, ...more });
    await page.goto(`http://127.0.0.1:${served.port}/index.html?${view.query}`);
    const drawn = await page.waitForSelector(view.ready, { timeout: 15_000 }).then(
      () => true,
      () => false,
    );
    if (!drawn) {
      browser.fail(`${view.name} draws (${view.ready})`);
      await page.close();
      return null;
    }
    // Let the first answers of the bridge land.
    await page.waitForLoadState("networkidle").catch(() => {});
    return page;
  };
  return { ...browser, outDir: pages.outDir, open };
}
