// Browser checks of the onboarding window and the tray popover: the
// popover's window height follows its content, the onboarding videos
// show their poster when they cannot play, and every onboarding media file
// is there. Serves the real pages with
// Vite's dev server on 127.0.0.1, puts a stand-in bridge in front of them,
// and drives Debian's Chromium. Prints "PASS name" / "FAIL name: ..." per
// check and exits non-zero on a failure. Usage: node e2e/welcome_popover.mjs
import { openHarness } from "./harness.mjs";

const { port, context, check, fail, finish } = await openHarness({ args: ["--autoplay-policy=no-user-gesture-required"] });

// The stand-in bridge: commands answer from window.__answers (a missing one
// rejects like the host), every call is kept in window.__calls, and
// window.__fire(event, payload) delivers a back-end event.
function installBridge(answers) {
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
      if (!(name in window.__answers)) throw `Command ${name} not found`;
      return window.__answers[name];
    },
    op: async (name) => {
      if (name === "updater:check") return null;
      if (name.startsWith("event:") || name.startsWith("window:")) return null;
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

const common = {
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

async function open(view, answers, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript(installBridge, answers);
  await page.goto(`http://127.0.0.1:${port}/index.html?view=${view}`);
  return page;
}

// The panel's height and the last height the page asked the window for,
// once they agree (or after a few seconds, whatever they are then).
async function settledHeights(page) {
  const read = () =>
    page.evaluate(() => {
      const asked = window.__calls.filter((c) => c[0] === "resize_popover").map((c) => c[1].height);
      return { panel: Math.ceil(document.querySelector(".pv").getBoundingClientRect().height), asked: asked.at(-1) ?? null };
    });
  await page
    .waitForFunction(() => {
      const asked = window.__calls.filter((c) => c[0] === "resize_popover").map((c) => c[1].height);
      const panel = document.querySelector(".pv");
      return panel && asked.length > 0 && asked.at(-1) === Math.ceil(panel.getBoundingClientRect().height);
    }, null, { timeout: 5000 })
    .catch(() => {});
  return read();
}

try {
  // The popover: the window follows the panel as its content changes.
  const popover = await open("popover", common, { width: 320, height: 480 });
  await popover.waitForSelector('.pv[data-view="main"]');
  const empty = await settledHeights(popover);
  check("the popover asks for its panel's height", empty.asked, empty.panel);
  check(
    "the panel is the window's width and transparent around it",
    await popover.evaluate(() => [document.querySelector(".pv").getBoundingClientRect().width, getComputedStyle(document.body).backgroundColor]),
    [320, "rgba(0, 0, 0, 0)"],
  );

  await popover.evaluate(() => {
    window.__answers.has_auth_token_marker = false;
    window.__fire("popover-shown", null);
  });
  await popover.waitForSelector('.pv[data-view="signed-out"]');
  const signedOut = await settledHeights(popover);
  check("a shorter view asks for less height", [signedOut.asked, signedOut.asked < empty.asked], [signedOut.panel, true]);

  await popover.evaluate(() => {
    window.__answers.has_auth_token_marker = true;
    window.__answers.get_settings_cmd = { app_mode: "ai_paste", agent_mode: "meeting", last_call_mode: "" };
    window.__answers.get_history_cmd = [{ id: "h1", text: "Hey team, I'll send the notes after lunch." }];
    window.__answers.list_recordings = [{ id: "r1", mode: "interview", started_at_ms: 1, duration_secs: 20 }];
    window.__answers.set_app_mode_cmd = null;
    window.__fire("popover-shown", null);
  });
  await popover.waitForFunction(() => document.querySelectorAll(".pv-recent-row").length === 2);
  const full = await settledHeights(popover);
  check("a taller view asks for more height", [full.asked, full.asked > empty.asked], [full.panel, true]);
  check("the call row reads as the panel rounds it", await popover.locator(".pv-recent-row").nth(1).innerText(), "Interview · 1 min\nNotes");
  await popover.close();

  // The onboarding window: a video that cannot load leaves its poster.
  const broken = await open("welcome", common, { width: 960, height: 620 });
  await broken.route("**/media/*.mp4", (r) => r.abort());
  await broken.reload();
  await broken.waitForSelector(".ob-media video");
  await broken.waitForTimeout(1500);
  const shown = (page) =>
    page.evaluate(() => {
      const poster = document.querySelector('.ob-media img[alt="A woman at her desk talking to her laptop"]');
      const video = document.querySelector(".ob-media video");
      return {
        poster: !!poster && poster.complete && poster.naturalWidth === 540 && getComputedStyle(poster).display !== "none",
        videoOpacity: getComputedStyle(video).opacity,
        label: video.getAttribute("aria-label"),
      };
    });
  check("a video that cannot load leaves its poster on show", await shown(broken), {
    poster: true,
    videoOpacity: "0",
    label: "A woman at her desk talking to her laptop",
  });
  await broken.mouse.click(700, 300);
  await broken.waitForTimeout(500);
  check("and a click that asks again changes nothing", (await shown(broken)).poster, true);
  await broken.close();

  // With the media in place, the video plays and takes the poster's place,
  // from a blob of its bytes as in the desktop host.
  const playing = await open("welcome", common, { width: 960, height: 620 });
  await playing.waitForSelector(".ob-media video");
  await playing
    .waitForFunction(() => !document.querySelector(".ob-media img") && getComputedStyle(document.querySelector(".ob-media video")).opacity === "1", null, { timeout: 8000 })
    .catch(() => {});
  check(
    "our own video plays, silent and looping, in place of its poster",
    await playing.evaluate(() => {
      const v = document.querySelector(".ob-media video");
      return { poster: !!document.querySelector(".ob-media img"), fromBlob: v.src.startsWith("blob:"), muted: v.muted, loop: v.loop, size: [v.videoWidth, v.videoHeight], duration: Math.round(v.duration * 100) / 100 };
    }),
    { poster: false, fromBlob: true, muted: true, loop: true, size: [540, 720], duration: 9.92 },
  );

  // Every onboarding media file is there and has its shape: the four videos
  // are silent portrait loops of the same length, the posters and stills
  // portrait pictures, and the settings pictures narrow strips.
  const media = await playing.evaluate(async () => {
    const video = (name) =>
      new Promise((resolve) => {
        const v = document.createElement("video");
        v.muted = true;
        v.preload = "auto";
        v.onloadedmetadata = () => resolve([name, v.videoWidth, v.videoHeight, Math.round(v.duration * 100) / 100]);
        v.onerror = () => resolve([name, "missing"]);
        v.src = `/media/${name}`;
      });
    const picture = async (name) => {
      const img = new Image();
      img.src = `/media/${name}`;
      try {
        await img.decode();
        return [name, img.naturalWidth, img.naturalHeight];
      } catch {
        return [name, "missing"];
      }
    };
    const videos = await Promise.all(["welcome", "microphone", "accessibility", "agent"].map((n) => video(`${n}.mp4`)));
    const pictures = await Promise.all(
      ["welcome-poster", "microphone-poster", "accessibility-poster", "agent-poster", "account", "ready"].map((n) => picture(`${n}.jpg`)),
    );
    const strips = await Promise.all(
      ["settings-acc-title", "settings-acc-row", "settings-sa-title", "settings-sa-section", "settings-sa-row"].map((n) => picture(`${n}.png`)),
    );
    return {
      videos,
      pictures,
      strips: strips.map(([name, w, h]) => [name, typeof w === "number" && w > 3 * h ? "narrow" : [w, h]]),
    };
  });
  check("every onboarding media file is there in its shape", media, {
    videos: ["welcome", "microphone", "accessibility", "agent"].map((n) => [`${n}.mp4`, 540, 720, 9.92]),
    pictures: ["welcome-poster", "microphone-poster", "accessibility-poster", "agent-poster", "account", "ready"].map((n) => [`${n}.jpg`, 540, 720]),
    strips: ["settings-acc-title", "settings-acc-row", "settings-sa-title", "settings-sa-section", "settings-sa-row"].map((n) => [`${n}.png`, "narrow"]),
  });

  // Leaving the dictation demo and coming back starts it at its ready phase.
  for (const name of ["Get started", "Continue", "Continue"]) await playing.getByRole("button", { name, exact: true }).click();
  await playing.waitForSelector(".ob-demo");
  // Until the demo has played for a while: a busy machine draws (and runs
  // the animation clock) late, so a fixed wait may find it barely begun.
  await playing
    .waitForFunction(
      () => {
        const face = document.querySelector(".ob-face-ready");
        const a = face && face.getAnimations().find((x) => x.animationName === "ob-face-ready");
        return a && a.currentTime > 2100;
      },
      null,
      { timeout: 15000 },
    )
    .catch(() => {});
  const demoTime = () =>
    playing.evaluate(() =>
      Math.round(document.querySelector(".ob-face-ready").getAnimations().find((a) => a.animationName === "ob-face-ready").currentTime),
    );
  const before = await demoTime();
  await playing.getByRole("button", { name: "Continue", exact: true }).click();
  await playing.waitForSelector(".ob-ag-panel");
  await playing.getByRole("button", { name: "Back", exact: true }).click();
  await playing.waitForSelector(".ob-demo");
  const after = await demoTime();
  check("the demo starts again from its ready phase", [before > 2000, after < 500], [true, true]);
  await playing.close();
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
