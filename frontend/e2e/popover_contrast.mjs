// The tray popover must stay readable: in each of its views every piece of
// text is checked for contrast (WCAG 2) between its computed colour and the
// background that is really drawn behind it. The background is read from a
// second screenshot with all text made transparent, so the frosted layer,
// the colour blobs and the cards under the text all count. Serves the real
// pages with Vite's dev server on 127.0.0.1, puts a stand-in bridge in front
// of them and drives Debian's Chromium. Prints "PASS name" / "FAIL name: ..."
// per check and exits non-zero on a failure.
// Usage: node e2e/popover_contrast.mjs [SCREENSHOT_DIR]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openHarness } from "./harness.mjs";

const shots = process.argv[2];
if (shots) mkdirSync(shots, { recursive: true });
const { port, context, check, fail, finish } = await openHarness({ viewport: { width: 320, height: 640 } });

// Commands answer from window.__answers (a missing one rejects like the
// host); window.__fire(event, payload) delivers a back-end event.
function installBridge(answers) {
  window.__answers = answers;
  const listeners = new Map();
  window.__fire = (event, payload) => {
    for (const fn of listeners.get(event) ?? []) fn({ event, payload });
  };
  let channels = 1;
  window.__TALVORUNA__ = {
    label: "popover",
    invoke: async (name) => {
      if (!(name in window.__answers)) throw `Command ${name} not found`;
      return window.__answers[name];
    },
    op: async (name) => {
      if (name.startsWith("event:") || name.startsWith("window:") || name === "updater:check") return null;
      throw `${name} is not available`;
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

const base = {
  platform_info: { os: "windows", hotkeyLabel: "Ctrl+Win", needsAccessibility: false, needsSystemAudioPermission: false, agentMode: true },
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

// Text lighter than this against what is drawn behind it fails: the
// WCAG AA levels, 4.5:1 for body text and 3:1 for large text.
const NORMAL = 4.5;
const LARGE = 3;

// In the page: every visible run of text with its colour, its size and
// the boxes it is drawn in, then the contrast of each against the
// background screenshot (a PNG in base64) read back through a canvas.
async function measure(page, background) {
  return page.evaluate(
    async ({ png, NORMAL, LARGE }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${png}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const scale = img.naturalWidth / window.innerWidth;
      const parse = (c) => {
        const m = c.match(/rgba?\(([^)]+)\)/);
        if (!m) return null;
        const [r, gg, b, a = "1"] = m[1].split(/[ ,/]+/).filter(Boolean);
        return [Number(r), Number(gg), Number(b), Number(a)];
      };
      const lum = ([r, gg, b]) => {
        const ch = (v) => {
          v /= 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * ch(r) + 0.7152 * ch(gg) + 0.0722 * ch(b);
      };
      const ratio = (a, b) => {
        const [l1, l2] = [lum(a), lum(b)].sort((x, y) => y - x);
        return (l1 + 0.05) / (l2 + 0.05);
      };
      // The mean colour of the background in one box (device pixels).
      const meanIn = (x, y, w, h) => {
        const x0 = Math.max(0, Math.floor(x * scale));
        const y0 = Math.max(0, Math.floor(y * scale));
        const x1 = Math.min(canvas.width, Math.ceil((x + w) * scale));
        const y1 = Math.min(canvas.height, Math.ceil((y + h) * scale));
        if (x1 <= x0 || y1 <= y0) return null;
        const d = g.getImageData(x0, y0, x1 - x0, y1 - y0).data;
        const sum = [0, 0, 0];
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
        const n = d.length / 4;
        return sum.map((s) => s / n);
      };
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent.trim();
        const el = node.parentElement;
        if (!text || !el) continue;
        const cs = getComputedStyle(el);
        if (cs.visibility !== "visible" || cs.display === "none") continue;
        // Faded content counts as drawn: the opacity of the element and of
        // every ancestor fades the text towards what lies behind it.
        let opacity = 1;
        for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const range = document.createRange();
        range.selectNodeContents(node);
        const boxes = [...range.getClientRects()].filter((r) => r.width >= 1 && r.height >= 1);
        if (!boxes.length || opacity === 0) continue;
        const colour = parse(cs.color);
        const size = parseFloat(cs.fontSize);
        const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
        let worst = Infinity;
        let behind = null;
        for (const r of boxes) {
          // Each quarter of the line on its own, so that a light half
          // cannot hide behind a dark one.
          for (let q = 0; q < 4; q++) {
            const bg = meanIn(r.left + (q * r.width) / 4, r.top, r.width / 4, r.height);
            if (!bg) continue;
            const a = colour[3] * opacity;
            const drawn = colour.slice(0, 3).map((c, k) => a * c + (1 - a) * bg[k]);
            const c = ratio(drawn, bg);
            if (c < worst) {
              worst = c;
              behind = bg.map(Math.round);
            }
          }
        }
        if (worst === Infinity) continue;
        const need = large ? LARGE : NORMAL;
        out.push({ text: text.slice(0, 40), class: el.className, colour: cs.color, behind, contrast: Math.round(worst * 100) / 100, need, ok: worst >= need });
      }
      return out;
    },
    { png: background.toString("base64"), NORMAL, LARGE },
  );
}

// Text made transparent (and icons with it), everything else as drawn.
const HIDE_TEXT = `*, *::before, *::after, ::placeholder {
  color: transparent !important; -webkit-text-fill-color: transparent !important;
  text-shadow: none !important; caret-color: transparent !important; }`;

async function checkView(page, name) {
  // Still pictures: no animation or transition is caught half-way.
  await page.evaluate(() => {
    for (const a of document.getAnimations()) a.finish?.();
  });
  const panel = page.locator(".pv");
  const shown = await panel.screenshot({ animations: "disabled" });
  if (shots) writeFileSync(join(shots, `popover-${name}.png`), shown);
  const hide = await page.addStyleTag({ content: HIDE_TEXT });
  const background = await page.screenshot({ animations: "disabled" });
  if (shots) writeFileSync(join(shots, `popover-${name}-background.png`), background);
  await hide.evaluate((n) => n.remove());
  const texts = await measure(page, background);
  check(`the ${name} popover has text to check`, texts.length > 2, true);
  const unreadable = texts.filter((t) => !t.ok);
  check(
    `every text of the ${name} popover stands out from its background`,
    unreadable.map((t) => `${t.text} (.${t.class}): ${t.colour} on rgb(${t.behind}) = ${t.contrast}:1, needs ${t.need}:1`),
    [],
  );
  return texts;
}

async function open(answers) {
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.addInitScript(installBridge, answers);
  await page.goto(`http://127.0.0.1:${port}/index.html?view=popover`);
  return page;
}

try {
  // Signed in, voice to text, nothing recent yet; then a failed mode switch
  // leaves its error line.
  const page = await open(base);
  await page.waitForSelector('.pv[data-view="main"] .pv-card');
  await page.waitForSelector(".pv-empty");
  await checkView(page, "signed-in");
  await page.locator(".pv-card").nth(1).click();
  await page.waitForSelector(".pv-error");
  const withError = await checkView(page, "error");
  check(
    "the error line is among the checked texts",
    withError.some((t) => String(t.class).includes("pv-error")),
    true,
  );

  // Signed in, call mode, with recent rows.
  await page.evaluate(() => {
    window.__answers.get_settings_cmd = { app_mode: "ai_paste", agent_mode: "meeting", last_call_mode: "" };
    window.__answers.get_history_cmd = [{ id: "h1", text: "Hey team, I'll send the notes after lunch." }];
    window.__answers.list_recordings = [{ id: "r1", mode: "interview", started_at_ms: 1, duration_secs: 20 }];
    window.__fire("popover-shown", null);
  });
  await page.waitForFunction(() => document.querySelectorAll(".pv-recent-row").length === 2);
  await checkView(page, "call-mode");

  // Signed out.
  await page.evaluate(() => {
    window.__answers.has_auth_token_marker = false;
    window.__fire("popover-shown", null);
  });
  await page.waitForSelector('.pv[data-view="signed-out"]');
  const signedOut = await checkView(page, "signed-out");
  check(
    "the signed-out card's title and text are checked",
    ["You're not signed in yet", "Finish setting up"].every((s) => signedOut.some((t) => t.text.startsWith(s))),
    true,
  );
  await page.close();
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
