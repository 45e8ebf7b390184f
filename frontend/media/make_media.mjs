// Renders the onboarding illustrations into frontend/public/media/: each
// drawn scene (scenes.mjs) is rasterised frame by frame in Debian's
// Chromium and encoded with ffmpeg (H.264 in MP4, no sound track; JPEG
// posters and stills; the narrow settings-window pictures as PNG). The output is committed, so building the pages does
// not need ffmpeg; run this again after changing a scene:
//   node media/make_media.mjs          (from frontend/)
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { draw, drawShot, HEIGHT, LOOP_S, SETTINGS_SHOTS, SHOT_SCALE, STILL_SCENES, VIDEO_SCENES, WIDTH } from "./scenes.mjs";

const FPS = 25;
const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "media");
mkdirSync(out, { recursive: true });

function ffmpeg(args) {
  const p = spawn("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["pipe", "inherit", "inherit"] });
  const done = new Promise((resolve, reject) =>
    p.on("close", (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg exited with ${code}`)))),
  );
  return { stdin: p.stdin, done };
}

const profile = mkdtempSync(join(tmpdir(), "tv-media-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: WIDTH, height: HEIGHT },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
try {
  const page = await browser.newPage();
  await page.setContent(`<html><body style="margin:0;overflow:hidden"><div id="s"></div></body></html>`);
  const frame = async (svg, width = WIDTH, height = HEIGHT) => {
    await page.evaluate((s) => {
      document.getElementById("s").innerHTML = s;
    }, svg);
    return page.screenshot({ type: "png", clip: { x: 0, y: 0, width, height } });
  };

  for (const scene of VIDEO_SCENES) {
    const frames = Math.round(LOOP_S * FPS);
    const enc = ffmpeg([
      "-f", "image2pipe", "-framerate", String(FPS), "-i", "-",
      "-c:v", "libx264", "-preset", "veryslow", "-tune", "animation", "-crf", "31",
      "-pix_fmt", "yuv420p", "-profile:v", "main", "-an", "-movflags", "+faststart",
      join(out, `${scene}.mp4`),
    ]);
    for (let i = 0; i < frames; i++) enc.stdin.write(await frame(draw(scene, i / FPS)));
    enc.stdin.end();
    await enc.done;
    const poster = ffmpeg(["-f", "png_pipe", "-i", "-", "-q:v", "6", join(out, `${scene}-poster.jpg`)]);
    poster.stdin.end(await frame(draw(scene, 0)));
    await poster.done;
  }
  for (const scene of STILL_SCENES) {
    const still = ffmpeg(["-f", "png_pipe", "-i", "-", "-q:v", "6", join(out, `${scene}.jpg`)]);
    still.stdin.end(await frame(draw(scene, 0)));
    await still.done;
  }
  // The settings pictures stay PNG, as screenshots are.
  for (const [name, [w, h]] of Object.entries(SETTINGS_SHOTS)) {
    const png = await frame(drawShot(name), w * SHOT_SCALE, h * SHOT_SCALE);
    writeFileSync(join(out, `${name}.png`), png);
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
