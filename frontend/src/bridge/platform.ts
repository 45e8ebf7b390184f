// Platform facts the pages show: which system's words and key labels to
// use. The host's `platform_info` decides; until it answers (or when it
// fails) the user agent stands in, and a Linux user agent counts as a PC,
// because this program's keys there are the PC's (Win = Super).
import { invoke } from "./host";

export interface PlatformInfo {
  os: string;
  hotkeyLabel: string;
  needsAccessibility: boolean;
  needsSystemAudioPermission: boolean;
  agentMode: boolean;
}

export const PC_PLATFORM: PlatformInfo = {
  os: "windows",
  hotkeyLabel: "Ctrl+Win",
  needsAccessibility: false,
  needsSystemAudioPermission: false,
  agentMode: true,
};
export const MAC_PLATFORM: PlatformInfo = {
  os: "macos",
  hotkeyLabel: "fn",
  needsAccessibility: true,
  needsSystemAudioPermission: true,
  agentMode: true,
};

const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);
export const userAgentIsPc = (ua: string) => /Windows|Linux|X11/.test(ua) && !/Mac OS X|Macintosh/.test(ua);

let hostOs: string | null = null;
let pending: Promise<PlatformInfo> | null = null;

// PC or not: the host's answer when there is one, else the user agent.
export function isWindows(): boolean {
  return hostOs !== null ? hostOs === "windows" : userAgentIsPc(userAgent());
}

const pageDefault = () => (isWindows() ? PC_PLATFORM : MAC_PLATFORM);

// Asks the host once per page; concurrent callers share the one request. A
// failed request never fails the page: the page's own default stands in.
export function loadPlatformInfo(): Promise<PlatformInfo> {
  pending ??= invoke("platform_info").then(
    (info) => {
      const given: Partial<PlatformInfo> = info && typeof info === "object" ? info : {};
      // Missing fields come from the record of the system the host names.
      const base = typeof given.os === "string" ? (given.os === "windows" ? PC_PLATFORM : MAC_PLATFORM) : pageDefault();
      const merged = { ...base, ...given };
      hostOs = merged.os;
      return merged;
    },
    () => pageDefault(),
  );
  return pending;
}

// For tests: forget what the host said.
export function resetPlatformForTests(os: string | null = null) {
  hostOs = os;
  pending = null;
}

export const deviceWord = (pc = isWindows()) => (pc ? "PC" : "Mac");
export const fileManagerName = (pc = isWindows()) => (pc ? "File Explorer" : "Finder");

export interface KeyLabels {
  dictate: string;
  mod: string;
  shift: string;
  ctrlAlt: string;
  enter: string;
}
const PC_KEYS: KeyLabels = { dictate: "Ctrl+Win", mod: "Win+", shift: "Shift+", ctrlAlt: "Ctrl+Alt+", enter: "Enter" };
const MAC_KEYS: KeyLabels = { dictate: "fn", mod: "⌘", shift: "⇧", ctrlAlt: "⌃⌥", enter: "↵" };
export const keyLabels = (pc = isWindows()): KeyLabels => (pc ? PC_KEYS : MAC_KEYS);

// The paste keys named in texts.
export const pasteKeys = (pc = isWindows()) => (pc ? "Ctrl+V" : "⌘V");

const PC_PARTS: Record<string, string> = {
  cmdorctrl: "Ctrl",
  cmd: "Ctrl",
  command: "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  super: "Win",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
};
const MAC_PARTS: Record<string, string> = {
  cmdorctrl: "⌘",
  cmd: "⌘",
  command: "⌘",
  super: "⌘",
  ctrl: "⌃",
  control: "⌃",
  alt: "⌥",
  option: "⌥",
  shift: "⇧",
};

// The `hotkey` setting ("CmdOrCtrl+Shift+K") as a label.
export function formatShortcut(hotkey: string, pc = isWindows()): string {
  const table = pc ? PC_PARTS : MAC_PARTS;
  const parts = hotkey.split("+").map((p) => p.trim());
  const mapped = parts.map((p) => (Object.prototype.hasOwnProperty.call(table, p.toLowerCase()) ? table[p.toLowerCase()] : p.toUpperCase()));
  return mapped.join(pc ? "+" : "");
}

// What the texts tell the user to do with the dictation key.
export interface KeyPhrases {
  start: string;
  stop: string;
}
export function keyPhrases(hotkey: string, pc = isWindows()): KeyPhrases {
  const key = hotkey.trim() === "" ? "Fn" : hotkey;
  if (key === "Fn") {
    const dictate = keyLabels(pc).dictate;
    const name = dictate === "fn" ? "Fn" : dictate;
    return { start: `hold ${name}`, stop: `release ${name}` };
  }
  const label = formatShortcut(key, pc);
  return { start: `press ${label}`, stop: `press ${label}` };
}
