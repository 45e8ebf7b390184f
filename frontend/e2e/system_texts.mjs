// The built pages name this system's keys and facilities, never another's:
// no Windows facility (File Explorer, Credential Manager, the Privacy &
// security page, the Win key) and no Mac (this Mac, ⌘, Finder) in what the
// program embeds, and none in what each window draws on Linux, its
// attributes (titles, labels, alternative texts, placeholders) included;
// and no promise to hide a window from screen sharing, which no window can
// be here.
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a
// failure. Usage: node e2e/system_texts.mjs
import { builtTexts, openBuiltPages, signedInAnswers, VIEWS } from "./built_pages.mjs";

// Texts no build for this system holds, wherever they are.
const NEVER = [
  /File Explorer/,
  /Credential Manager/,
  /Privacy (&|&amp;|\\u0026) security/,
  /\b(in|on|of) Windows\b/,
  /Windows doesn't/,
  /· Windows/,
  /\bWin\+/,
  /Ctrl\+Win\b/,
  /\b[Tt]his PC\b/,
  /\byour PC\b/,
  /\bPC's\b/,
  /\b[Tt]his Mac\b/,
  /\bthe Mac\b/,
  /⌘M \(/,
];
// Nor a promise this system cannot keep: no window can be hidden from
// screen capture here.
const PROMISES = [/hides itself from screen sharing/, /[Oo]nly you can see/, /Only you do\b/, /nobody sees/, /Hidden when you share your screen/, /Hidden while your interview runs/, /Hide Talvoruna when you share your screen/, /People watching your screen share or recording don't/];
NEVER.push(...PROMISES);
// And what a window on this system never shows: the other systems' names
// and keys.
const NOT_SHOWN = [...NEVER, /\bWindows\b/, /\bmacOS\b/, /\bMac\b/, /⌘/, /\bFinder\b/, /\bmenu bar\b/, /\bSystem Settings\b/, /\bCmd\b/, /\bfn\b/];

const found = (text, patterns) => patterns.filter((p) => p.test(text)).map((p) => `${p} in …${text.slice(Math.max(0, text.search(p) - 30), text.search(p) + 40)}…`);

// Everything the page reads out or shows, attributes included.
const shownText = (page) =>
  page.evaluate(() => {
    const parts = [document.title, document.body.innerText];
    for (const el of document.querySelectorAll("[title], [aria-label], [alt], [placeholder], [aria-description]"))
      for (const a of ["title", "aria-label", "alt", "placeholder", "aria-description"]) if (el.hasAttribute(a)) parts.push(el.getAttribute(a));
    return parts.join("\n");
  });

const { check, fail, finish, open, outDir } = await openBuiltPages();
try {
  const files = builtTexts(outDir);
  check("the build has its script and its document", files.some(([p]) => p.endsWith(".js")) && files.some(([p]) => p.endsWith(".html")), true);
  for (const [path, text] of files) check(`the built ${path.replace(/-[\w-]{8,}\./, ".")} names no other system's facility`, found(text, NEVER), []);

  // Each look names a text the window must be showing, so that a window
  // that failed to draw its step cannot pass.
  const look = async (name, page, showing) => {
    const text = await shownText(page);
    check(`${name} shows "${showing}"`, text.includes(showing), true);
    check(`${name} shows no other system's name, key or facility`, found(text, NOT_SHOWN), []);
  };
  // What each window shows first, and what each later step shows.
  const showing = {
    "dashboard home": "Super+/",
    "dashboard history": "Hold Ctrl+Super in any app",
    "dashboard journal": "hold Ctrl+Super",
    "dashboard calls": "recorded on this computer",
    "dashboard settings": "Not available on Linux",
    "dashboard support": "· Linux",
    "dashboard account": "This computer",
    onboarding: "any app on your computer",
    "tray popover": "Hold Ctrl+Super",
    tour: "Hold Ctrl+Super and talk",
    float: "hold Ctrl+Super to dictate",
    island: "Super+/",
    "preview strip": "Listening",
  };
  const onboardingSteps = ["your system's sound settings", "connected to this computer", "hold Ctrl+Super instead", "your computer's sound", "Super+Enter"];
  const tourSteps = ["Super+/", "Seen when you share your screen", "Pick a call, then start", "on this computer"];
  for (const view of VIEWS) {
    const page = await open(view);
    if (!page) continue;
    await look(view.name, page, showing[view.name]);
    const walk = async (what, button, expected) => {
      for (const [i, text] of expected.entries()) {
        await button().click();
        await page.waitForFunction((t) => document.body.innerText.includes(t), text, { timeout: 10_000 }).catch(() => {});
        await look(`${what} step ${i + 2}`, page, text);
      }
    };
    if (view.name === "onboarding") await walk("onboarding", () => page.locator(".ob-footer > .btn"), onboardingSteps);
    if (view.name === "tour") await walk("tour", () => page.getByRole("button", { name: "Next" }), tourSteps);
    await page.close();
  }

  // Ghost mode keeps its state and says what it does here.
  const ghostly = await open(VIEWS.find((v) => v.name === "island"), { get_settings_cmd: { ...signedInAnswers.get_settings_cmd, ghost_mode: true } });
  if (ghostly) {
    await ghostly.waitForSelector('[aria-label^="Ghost mode on"]', { timeout: 10_000 }).catch(() => {});
    await look("the island with ghost mode on", ghostly, "Ghost mode on. Linux still shows the bar when you share your screen");
    await ghostly.close();
  }

  // The microphone step with a muted microphone, and the island's notices.
  const muted = await open(VIEWS.find((v) => v.name === "onboarding"), { check_microphone_permission: 2 });
  if (muted) {
    await muted.locator(".ob-footer > .btn").click();
    await muted.waitForSelector(".ob-mic-off", { timeout: 10_000 }).catch(() => {});
    await look("the muted microphone's step", muted, "Open Sound Settings");
    await muted.close();
  }
  const island = await open(VIEWS.find((v) => v.name === "island"), { interview_live_info: { id: "s1", mode: "interview", elapsed_secs: 5 } });
  if (island) {
    await island.evaluate(() => window.__fire("interview-connection", { ok: false }));
    await island.waitForFunction(() => document.body.innerText.includes("Lost the connection"), null, { timeout: 10_000 }).catch(() => {});
    await look("the island offline in a call", island, "Still recording on this computer");
    await island.close();
  }
} catch (e) {
  fail(`the run: ${e?.stack ?? e}`);
}
await finish();
