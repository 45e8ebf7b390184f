// The onboarding scenes, drawn as SVG: a person at a laptop, 540 x 720.
// `draw(scene, t)` gives the picture at t seconds into the loop; every
// motion repeats within LOOP_S so that the videos loop without a jump.
export const LOOP_S = 9.92;
export const WIDTH = 540;
export const HEIGHT = 720;

const TAU = Math.PI * 2;
// A wave that repeats `k` times per loop.
const wave = (t, k, phase = 0) => Math.sin((TAU * k * t) / LOOP_S + phase);
// 0 or 1: the eyes are shut for a short moment at the given times.
const blinking = (t, at) => at.some((a) => t >= a && t < a + 0.14);

function room({ wall, wall2, floor, light }) {
  return `
  <defs>
    <linearGradient id="wall" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${wall}"/><stop offset="1" stop-color="${wall2}"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.25" cy="0.2" r="0.7">
      <stop offset="0" stop-color="${light}" stop-opacity="0.75"/><stop offset="1" stop-color="${light}" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect width="540" height="720" fill="url(#wall)"/>
  <rect width="540" height="720" fill="url(#glow)"/>
  <rect y="590" width="540" height="130" fill="${floor}"/>`;
}

function lightRoom(t) {
  const sway = 3 * wave(t, 1);
  return `${room({ wall: "#efe7dc", wall2: "#e2d6c6", floor: "#cdb89c", light: "#fff8e8" })}
  <rect x="36" y="60" width="190" height="250" rx="6" fill="#f9f5ee" stroke="#d8cbb8" stroke-width="6"/>
  <line x1="131" y1="60" x2="131" y2="310" stroke="#d8cbb8" stroke-width="5"/>
  <line x1="36" y1="185" x2="226" y2="185" stroke="#d8cbb8" stroke-width="5"/>
  <g transform="translate(440 380) rotate(${sway})">
    <path d="M0 0 C -30 -60 -20 -110 10 -140 M0 0 C 20 -50 50 -80 70 -100 M0 0 C -40 -30 -70 -40 -90 -40" stroke="#6f8f5e" stroke-width="5" fill="none"/>
    <ellipse cx="10" cy="-145" rx="16" ry="28" fill="#86a872" transform="rotate(20 10 -145)"/>
    <ellipse cx="72" cy="-104" rx="14" ry="26" fill="#7a9c66" transform="rotate(55 72 -104)"/>
    <ellipse cx="-92" cy="-42" rx="12" ry="24" fill="#93b57e" transform="rotate(-70 -92 -42)"/>
  </g>
  <path d="M405 380 h70 l-10 70 h-50 z" fill="#c98f64"/>`;
}

function cafe(t) {
  const swing = 2 * wave(t, 1, 1);
  const lamp = (x, len) => `
    <g transform="rotate(${swing} ${x} 0)">
      <line x1="${x}" y1="0" x2="${x}" y2="${len}" stroke="#3a2b22" stroke-width="2"/>
      <path d="M${x - 28} ${len + 30} Q ${x} ${len - 6} ${x + 28} ${len + 30} z" fill="#2f2520"/>
      <ellipse cx="${x}" cy="${len + 32}" rx="14" ry="6" fill="#ffd68a"/>
    </g>`;
  return `${room({ wall: "#8a5e45", wall2: "#6d4734", floor: "#4a3126", light: "#ffcf8a" })}
  <rect x="0" y="250" width="540" height="14" fill="#5a3a2b"/>
  <rect x="40" y="160" width="34" height="90" rx="4" fill="#c9a27a"/><rect x="84" y="180" width="30" height="70" rx="4" fill="#b07c58"/>
  <rect x="420" y="170" width="40" height="80" rx="6" fill="#d9b48c"/><circle cx="476" cy="232" r="18" fill="#e9d2b0"/>
  ${lamp(110, 90)}${lamp(420, 60)}
  <ellipse cx="110" cy="200" rx="110" ry="70" fill="#ffd68a" opacity="0.12"/>`;
}

function laptopFront({ glow = "#ffffff" } = {}) {
  return `
  <path d="M120 610 L420 610 L440 640 L100 640 z" fill="#b9bcc2"/>
  <rect x="140" y="440" width="260" height="172" rx="10" fill="#c8ccd2"/>
  <rect x="140" y="440" width="260" height="172" rx="10" fill="${glow}" opacity="0.08"/>
  <circle cx="270" cy="522" r="10" fill="#dfe2e6"/>`;
}

function desk(colour) {
  return `<rect x="0" y="630" width="540" height="24" fill="${colour}"/><rect x="0" y="654" width="540" height="66" fill="#00000018"/>`;
}

// A person seen from the front, behind the laptop.
function frontPerson(t, o) {
  const bob = o.still ? 0 : 2.2 * wave(t, 2);
  const tilt = o.still ? 0 : 1.6 * wave(t, 1, 0.6);
  const shut = !o.still && blinking(t, o.blinks ?? [2.1, 6.4]);
  const talk = o.talking ? Math.max(0, wave(t, 17)) * 0.6 + Math.max(0, wave(t, 11, 1)) * 0.4 : 0;
  const typeL = o.typing ? 4 * Math.max(0, wave(t, 24)) : 0;
  const typeR = o.typing ? 4 * Math.max(0, wave(t, 24, Math.PI)) : 0;
  const hx = 270;
  const hy = 300 + bob;
  const eyes = shut
    ? `<path d="M${hx - 30} ${hy + 6} q 9 4 18 0 M${hx + 12} ${hy + 6} q 9 4 18 0" stroke="#2b1d16" stroke-width="3" fill="none" stroke-linecap="round"/>`
    : `<ellipse cx="${hx - 21}" cy="${hy + 5}" rx="5" ry="6.5" fill="#2b1d16"/><ellipse cx="${hx + 21}" cy="${hy + 5}" rx="5" ry="6.5" fill="#2b1d16"/>
       <circle cx="${hx - 19}" cy="${hy + 3}" r="1.6" fill="#fff"/><circle cx="${hx + 23}" cy="${hy + 3}" r="1.6" fill="#fff"/>`;
  const mouth = o.smile
    ? `<path d="M${hx - 17} ${hy + 34} Q ${hx} ${hy + 52} ${hx + 17} ${hy + 34}" fill="#a8463c" stroke="#8c3a31" stroke-width="2"/>
       <path d="M${hx - 12} ${hy + 37} Q ${hx} ${hy + 42} ${hx + 12} ${hy + 37}" fill="#fff"/>`
    : `<ellipse cx="${hx}" cy="${hy + 38}" rx="${9 + 2 * talk}" ry="${2.5 + 8 * talk}" fill="#8c3a31"/>`;
  const glasses = o.glasses
    ? `<g fill="none" stroke="#1d1a18" stroke-width="3"><circle cx="${hx - 21}" cy="${hy + 5}" r="15"/><circle cx="${hx + 21}" cy="${hy + 5}" r="15"/><path d="M${hx - 6} ${hy + 3} h12"/></g>`
    : "";
  const phones = o.headphones
    ? `<path d="M${hx - 66} ${hy + 4} C ${hx - 70} ${hy - 96} ${hx + 70} ${hy - 96} ${hx + 66} ${hy + 4}" stroke="#fbfbfa" stroke-width="11" fill="none" stroke-linecap="round"/>
       <rect x="${hx - 82}" y="${hy - 14}" width="26" height="46" rx="12" fill="#ffffff" stroke="#e2e0dc" stroke-width="2"/>
       <rect x="${hx + 56}" y="${hy - 14}" width="26" height="46" rx="12" fill="#ffffff" stroke="#e2e0dc" stroke-width="2"/>`
    : "";
  const knit = o.knit
    ? Array.from({ length: 9 }, (_, i) => `<path d="M${150 + i * 30} 420 v180" stroke="#e0d3bd" stroke-width="6" stroke-dasharray="8 6"/>`).join("")
    : "";
  return `
  <g transform="rotate(${tilt} 270 470)">
    <path d="M120 620 C 120 470 170 410 270 410 C 370 410 420 470 420 620 z" fill="${o.top}"/>
    ${knit}
    <path d="M240 392 h60 v30 q -30 18 -60 0 z" fill="${o.skinShade}"/>
    ${o.hairBack ?? ""}
    <ellipse cx="${hx}" cy="${hy}" rx="58" ry="70" fill="${o.skin}"/>
    ${o.hairFront}
    ${eyes}
    <path d="M${hx - 32} ${hy - 14} q 11 -6 22 0 M${hx + 10} ${hy - 14} q 11 -6 22 0" stroke="#3a2419" stroke-width="3.5" fill="none" stroke-linecap="round"/>
    <path d="M${hx} ${hy + 8} q -5 14 2 18" stroke="${o.skinShade}" stroke-width="3" fill="none" stroke-linecap="round"/>
    <circle cx="${hx - 36}" cy="${hy + 24}" r="9" fill="#f19d8f" opacity="0.35"/><circle cx="${hx + 36}" cy="${hy + 24}" r="9" fill="#f19d8f" opacity="0.35"/>
    ${mouth}
    ${glasses}
    ${phones}
  </g>
  ${laptopFront({ glow: o.glow })}
  <path d="M150 640 C 150 600 180 585 205 ${596 - typeL} L 215 ${612 - typeL} C 190 615 175 630 172 640 z" fill="${o.top}"/>
  <ellipse cx="212" cy="${612 - typeL}" rx="16" ry="10" fill="${o.skin}"/>
  <path d="M390 640 C 390 600 360 585 335 ${596 - typeR} L 325 ${612 - typeR} C 350 615 365 630 368 640 z" fill="${o.top}"/>
  <ellipse cx="328" cy="${612 - typeR}" rx="16" ry="10" fill="${o.skin}"/>`;
}

const WOMAN_SWEATER = {
  top: "#f1e8d8",
  knit: true,
  skin: "#e9b996",
  skinShade: "#d49c78",
  headphones: true,
  hairBack: `<path d="M200 250 C 190 330 200 380 230 395 L 310 395 C 340 380 350 330 340 250 z" fill="#6b3f26"/><circle cx="270" cy="214" r="30" fill="#6b3f26"/>`,
  hairFront: `<path d="M212 292 C 210 232 250 218 272 220 C 300 220 336 236 330 292 C 318 262 290 248 262 250 C 240 252 222 266 212 292 z" fill="#6b3f26"/>`,
};
const WOMAN_GLASSES = {
  top: "#2b2f3a",
  skin: "#c98e6b",
  skinShade: "#b07654",
  glasses: true,
  hairBack: `<path d="M196 260 C 180 360 190 430 220 440 L 320 440 C 350 430 360 360 344 260 z" fill="#1f1714"/>`,
  hairFront: `<path d="M208 300 C 204 226 252 214 276 216 C 316 220 340 250 332 300 C 322 268 300 248 262 250 C 236 254 218 272 208 300 z" fill="#1f1714"/>`,
};

// The side view of the agent scene: she faces a laptop at the right.
function sidePerson(t) {
  const bob = 2 * wave(t, 2);
  const shut = blinking(t, [3.3, 8.1]);
  const screen = 0.55 + 0.1 * wave(t, 3);
  const hx = 220;
  const hy = 300 + bob;
  return `
  <path d="M70 640 C 70 480 120 420 210 420 C 290 420 330 470 335 640 z" fill="#f1e8d8"/>
  ${Array.from({ length: 8 }, (_, i) => `<path d="M${95 + i * 30} 440 v180" stroke="#e0d3bd" stroke-width="6" stroke-dasharray="8 6"/>`).join("")}
  <path d="M196 392 h50 v36 q -25 14 -50 0 z" fill="#d49c78"/>
  <path d="M150 250 C 130 330 140 380 170 398 L 230 398 C 220 350 200 300 190 250 z" fill="#6b3f26"/>
  <path d="M${hx - 60} ${hy} C ${hx - 60} ${hy - 80} ${hx + 50} ${hy - 86} ${hx + 58} ${hy - 10} L ${hx + 70} ${hy + 12} L ${hx + 58} ${hy + 20} C ${hx + 60} ${hy + 50} ${hx + 40} ${hy + 72} ${hx} ${hy + 72} C ${hx - 40} ${hy + 72} ${hx - 60} ${hy + 40} ${hx - 60} ${hy} z" fill="#e9b996"/>
  <path d="M${hx - 62} ${hy + 6} C ${hx - 70} ${hy - 90} ${hx + 60} ${hy - 100} ${hx + 56} ${hy - 24} C ${hx + 20} ${hy - 56} ${hx - 20} ${hy - 40} ${hx - 40} ${hy + 10} z" fill="#6b3f26"/>
  <circle cx="${hx - 30}" cy="${hy - 70}" r="26" fill="#6b3f26"/>
  ${shut ? `<path d="M${hx + 26} ${hy + 2} q 8 4 16 0" stroke="#2b1d16" stroke-width="3" fill="none"/>` : `<ellipse cx="${hx + 34}" cy="${hy + 1}" rx="4.5" ry="6" fill="#2b1d16"/>`}
  <path d="M${hx + 40} ${hy + 40} q 10 2 14 -2" stroke="#8c3a31" stroke-width="3.5" fill="none" stroke-linecap="round"/>
  <path d="M${hx - 20} ${hy - 74} C ${hx - 10} ${hy - 96} ${hx + 24} ${hy - 96} ${hx + 6} ${hy - 40}" stroke="#fbfbfa" stroke-width="11" fill="none" stroke-linecap="round"/>
  <rect x="${hx - 18}" y="${hy - 30}" width="34" height="50" rx="15" fill="#ffffff" stroke="#e2e0dc" stroke-width="2"/>
  <path d="M250 640 C 280 600 330 590 380 ${598 + 2 * wave(t, 6)} l 6 14 C 340 616 300 626 290 640 z" fill="#f1e8d8"/>
  <ellipse cx="386" cy="${606 + 2 * wave(t, 6)}" rx="15" ry="9" fill="#e9b996"/>
  <path d="M360 626 L 520 626 L 528 640 L 350 640 z" fill="#b9bcc2"/>
  <path d="M505 626 L 455 470 L 470 466 L 520 626 z" fill="#8e939b"/>
  <path d="M452 472 L 420 480 L 470 628 L 502 626 z" fill="#dfe7f3" opacity="${screen}"/>`;
}

// An evening study: a window onto a dusk sky, a bookshelf and a lamp.
function study(t) {
  const flicker = 0.5 + 0.08 * wave(t, 3);
  const books = [
    ["#7d4e3a", 22, 62], ["#3f6c8c", 16, 70], ["#c9a66b", 20, 58], ["#5e7f52", 14, 66], ["#a4493d", 24, 60],
    ["#44505e", 18, 72], ["#d2b48c", 15, 56],
  ];
  let x = 330;
  const shelf = (y) =>
    books
      .map(([c, w, h], i) => {
        const b = `<rect x="${x}" y="${y - h}" width="${w}" height="${h}" rx="2" fill="${c}"/>`;
        x += w + 3 + (i % 3);
        return b;
      })
      .join("");
  const row1 = shelf(200);
  x = 334;
  const row2 = shelf(320);
  return `${room({ wall: "#d9dbe0", wall2: "#c3c7cf", floor: "#8f7f70", light: "#ffe2b8" })}
  <defs><linearGradient id="dusk" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#6f7fb8"/><stop offset="0.6" stop-color="#e9a27e"/><stop offset="1" stop-color="#f6cf97"/>
  </linearGradient></defs>
  <rect x="40" y="70" width="200" height="230" rx="6" fill="url(#dusk)" stroke="#eef0f3" stroke-width="8"/>
  <line x1="140" y1="70" x2="140" y2="300" stroke="#eef0f3" stroke-width="6"/>
  <circle cx="${92 + 4 * wave(t, 1)}" cy="236" r="16" fill="#fff1d6" opacity="0.85"/>
  <rect x="320" y="120" width="190" height="8" fill="#7a6552"/>${row1}
  <rect x="320" y="200" width="190" height="8" fill="#7a6552"/>
  <rect x="320" y="240" width="190" height="8" fill="#7a6552"/>${row2}
  <rect x="320" y="320" width="190" height="8" fill="#7a6552"/>
  <g transform="translate(470 560)">
    <rect x="-3" y="-150" width="6" height="150" fill="#3d3a38"/>
    <path d="M-34 -150 L 34 -150 L 20 -196 L -20 -196 z" fill="#efe3c8"/>
    <ellipse cx="0" cy="-140" rx="70" ry="40" fill="#ffe2b0" opacity="${flicker * 0.35}"/>
    <rect x="-30" y="-6" width="60" height="10" rx="4" fill="#3d3a38"/>
  </g>`;
}

const MAN_HOODIE = {
  top: "#4f7a63",
  skin: "#b9825f",
  skinShade: "#9f6b4b",
  hairBack: `<path d="M214 262 C 212 236 236 222 270 222 C 304 222 328 236 326 262 z" fill="#2a211c"/>`,
  hairFront: `<path d="M212 290 C 208 236 244 220 272 222 C 304 222 334 240 328 290 C 320 262 300 252 270 252 C 240 252 220 264 212 290 z" fill="#2a211c"/>
    <path d="M222 332 C 226 372 248 386 270 386 C 292 386 314 372 318 332 C 306 352 290 356 270 356 C 250 356 234 352 222 332 z" fill="#2a211c"/>`,
};

const SCENES = {
  welcome: (t) => `${lightRoom(t)}${desk("#b88e6a")}${frontPerson(t, { ...WOMAN_SWEATER, talking: true, typing: false })}`,
  microphone: (t) => `${cafe(t)}${desk("#5b3b2b")}${frontPerson(t, { ...WOMAN_GLASSES, typing: true, talking: true, blinks: [1.4, 5.2, 8.6] })}
    <g transform="translate(446 584)"><path d="M0 0 h40 l-5 44 h-30 z" fill="#f5efe6"/><path d="M40 10 q 16 2 10 18 q -4 6 -12 4" stroke="#f5efe6" stroke-width="5" fill="none"/>
    <path d="M12 -8 q 6 -10 0 -20 M26 -8 q 6 -10 0 -20" stroke="#ffffff" stroke-width="3" fill="none" opacity="${0.3 + 0.3 * Math.max(0, wave(0, 1))}"/></g>`,
  account: () => `${lightRoom(0)}${desk("#b88e6a")}${frontPerson(0, { ...WOMAN_SWEATER, still: true, smile: true })}`,
  agent: (t) => `${lightRoom(t)}${desk("#b88e6a")}${sidePerson(t)}`,
  accessibility: (t) => `${study(t)}${desk("#6e5847")}${frontPerson(t, { ...MAN_HOODIE, typing: true, glow: "#dfe9ff", blinks: [0.9, 4.7, 7.9] })}`,
  ready: () => `${lightRoom(1.7)}${desk("#b88e6a")}${frontPerson(0, { ...WOMAN_SWEATER, still: true, smile: true, glow: "#ffe9c9" })}`,
};

export const VIDEO_SCENES = ["welcome", "microphone", "agent", "accessibility"];
export const STILL_SCENES = ["account", "ready"];

export function draw(scene, t) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${WIDTH}" height="${HEIGHT}" viewBox="0 0 ${WIDTH} ${HEIGHT}">${SCENES[scene](t)}</svg>`;
}

// Narrow pictures of a settings window: its title bar, a section heading
// and the switch row that lets the program in, drawn at twice their size
// on screen. Each is [width, height, contents] in screen pixels.
const FONT = `font-family="Geist, 'Segoe UI', system-ui, sans-serif"`;
const appIcon = (x, y) => `
  <rect x="${x}" y="${y}" width="26" height="26" rx="7" fill="#c94a15"/>
  <rect x="${x + 10}" y="${y + 5}" width="6" height="11" rx="3" fill="#fff"/>
  <path d="M${x + 7} ${y + 13} a6 6 0 0 0 12 0 M${x + 13} ${y + 19} v3" stroke="#fff" stroke-width="1.8" fill="none" stroke-linecap="round"/>`;
const switchOn = (x, y) => `
  <rect x="${x}" y="${y}" width="38" height="22" rx="11" fill="#2f6fdb"/><circle cx="${x + 27}" cy="${y + 11}" r="8" fill="#fff"/>`;
// `fit` squeezes a long title into that many pixels, whatever the font.
const titleBar = (title, size = 14, fit = 0) => [
  270,
  52,
  `<rect width="270" height="52" fill="#f1f1f3"/><rect y="51" width="270" height="1" fill="#dcdce0"/>
   <path d="M18 20 l-6 6 l6 6 M34 20 l6 6 l-6 6" stroke="#8d8d94" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>
   <text x="54" y="31" font-size="${size}" font-weight="700" fill="#1d1d1f" ${FONT}${fit ? ` textLength="${fit}" lengthAdjust="spacingAndGlyphs"` : ""}>${title}</text>`,
];
const switchRow = [
  270,
  48,
  `<rect width="270" height="48" fill="#f6f6f8"/><rect x="8" y="4" width="254" height="40" rx="9" fill="#ffffff" stroke="#e3e3e7"/>
   ${appIcon(18, 11)}<text x="54" y="29" font-size="13" font-weight="600" fill="#1d1d1f" ${FONT}>Talvoruna</text>${switchOn(214, 13)}`,
];
export const SETTINGS_SHOTS = {
  "settings-acc-title": titleBar("Accessibility"),
  "settings-acc-row": switchRow,
  "settings-sa-title": titleBar("Screen &amp; System Audio Recording", 13, 204),
  "settings-sa-section": [
    270,
    64,
    `<rect width="270" height="64" fill="#f6f6f8"/>
     <text x="12" y="24" font-size="13" font-weight="700" fill="#1d1d1f" ${FONT}>System Audio Recording Only</text>
     <text x="12" y="42" font-size="11" fill="#6e6e73" ${FONT}>Allow the apps below to record the sound</text>
     <text x="12" y="56" font-size="11" fill="#6e6e73" ${FONT}>of this computer.</text>`,
  ],
  "settings-sa-row": switchRow,
};
export const SHOT_SCALE = 2;

export function drawShot(name) {
  const [w, h, body] = SETTINGS_SHOTS[name];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w * SHOT_SCALE}" height="${h * SHOT_SCALE}" viewBox="0 0 ${w} ${h}">${body}</svg>`;
}
