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

// Debian's Chromium in a fresh profile with the check helpers, for pages
// served elsewhere (the browser page host). `viewport` and `args` (added to
// the usual flags) go to the browser; `cleanUp` runs before the exit.
export async function openBrowser({ viewport, args = [], cleanUp = async () => {} } = {}) {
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
  // Closes the browser, removes its folder and exits.
  const finish = async () => {
    try {
      await context.close();
      await cleanUp();
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
    process.exit(failed ? 1 : 0);
  };
  return { context, check, fail, finish };
}

// A new tab of `context` with the view `view` of the browser page host at
// `base` (window label `label`), once its page bridge is in place.
export async function openView(context, base, token, view, label = view) {
  const page = await context.newPage();
  await page.goto(`${base}/index.html?view=${view}&__label=${label}&__token=${token}`);
  await page.waitForFunction(() => !!window.__TALVORUNA__);
  return page;
}

// The pages from Vite's dev server, in the browser of openBrowser.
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
  const browser = await openBrowser({
    viewport,
    args,
    cleanUp: async () => {
      try {
        await server.close();
      } finally {
        rmSync(cacheDir, { recursive: true, force: true });
      }
    },
  });
  return { port, ...browser };
}

// The stand-in bridge: commands answer from window.__answers (a missing one
// rejects like the host, with {code, message}), every call is kept in window.__calls, and
// window.__fire(event, payload) delivers a back-end event.
// Run in the page before its scripts, through page.addInitScript: it must
// stay self-contained.
export function installBridge(answers) {
  window.__answers = answers;
  window.__calls = [];
  const listeners = new Map();
  window.__fire = (event, payload) => {
    for (const fn of listeners.get(event) ?? []) fn({ event, payload });
  };
  let channels = 1;
  window.__TALVORUNA__ = {
    label: new URLSearchParams(location.search).get("view") ?? "",
    invoke: async (name, args = {}) => {
      window.__calls.push([name, args]);
      if (!(name in window.__answers)) throw { code: "unknown_command", message: `command ${name} not found` };
      return window.__answers[name];
    },
    op: async (name) => {
      if (name === "updater:check") return null;
      if (name.startsWith("event:") || name.startsWith("window:")) return null;
      throw { code: "failed", message: `${name} is not available` };
    },
    listen: async (event, fn) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(fn);
      return () => set.delete(fn);
    },
    emit: async () => {},
    emitTo: async () => {},
    Channel: class {
      id = channels++;
      onmessage = () => {};
    },
    convertFileSrc: (p) => p,
  };
}

// What the pages ask first, answered as a signed-in user on a PC.
export const commonAnswers = {
  platform_info: { os: "linux", hotkeyLabel: "Ctrl+Super", needsAccessibility: false, needsSystemAudioPermission: false, agentMode: true },
  check_microphone_permission: 3,
  has_auth_token_marker: true,
  get_auth_token: null,
  take_accessibility_fix_pending: false,
  get_settings_cmd: { app_mode: "stt", agent_mode: "interview", last_call_mode: "" },
  interview_is_active: false,
  get_history_cmd: [],
  list_recordings: [],
  resize_popover: null,
};

// Text that does not fit its box: a text run wider or taller than the
// element that holds it, unless that element cuts it on purpose (ellipsis,
// clamped lines, a scrolling area); and anything wider than the window (with
// `belowWindow`, also below the foot of a window that cannot scroll).
export const overflowing = (page, { belowWindow = false } = {}) =>
  page.evaluate((belowWindow) => {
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
      if (!el || el.closest(".sr-only") || getComputedStyle(el).visibility === "hidden") continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      if (r.width === 0) continue;
      const outside = r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 2 || r.bottom > box.bottom + 2;
      if (outside && !clips(el)) out.push(`${n.textContent.trim().slice(0, 40)} (${el.className})`);
      const below = belowWindow && r.bottom > innerHeight + 1 && getComputedStyle(document.body).overflowY === "hidden";
      if ((r.right > innerWidth + 1 || below) && !clips(el)) out.push(`past the window: ${n.textContent.trim().slice(0, 40)}`);
    }
    if (document.documentElement.scrollWidth > innerWidth) out.push("the page scrolls sideways");
    return out;
  }, belowWindow);
