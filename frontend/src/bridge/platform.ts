// Platform facts the pages show: which system's words and key labels to
// use. The host's `platform_info` decides; until it answers (or when it
// fails) the user agent stands in. This program runs on Linux, whose key
// layout is the PC's (Ctrl, never Cmd), so the PC family's words are this
// system's: the Super key, "Files", "this computer".
import { invoke } from "./host";

export interface PlatformInfo {
  os: string;
  hotkeyLabel: string;
  needsAccessibility: boolean;
  needsSystemAudioPermission: boolean;
  agentMode: boolean;
  // Whether the held dictation key reaches the program on this desktop. A
  // Wayland desktop that neither offers the shortcuts portal nor has a key
  // binding for the program hears no held key: the pages then name the
  // floating button instead.
  holdKeySeen: boolean;
}

export const PC_PLATFORM: PlatformInfo = {
  os: "linux",
  hotkeyLabel: "Ctrl+Super",
  needsAccessibility: false,
  needsSystemAudioPermission: false,
  agentMode: true,
  holdKeySeen: true,
};
export const MAC_PLATFORM: PlatformInfo = {
  os: "macos",
  hotkeyLabel: "fn",
  needsAccessibility: true,
  needsSystemAudioPermission: true,
  agentMode: true,
  holdKeySeen: true,
};

const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);
export const userAgentIsPc = (ua: string) => /Windows|Linux|X11/.test(ua) && !/Mac OS X|Macintosh/.test(ua);

let hostOs: string | null = null;
let pending: Promise<PlatformInfo> | null = null;

// The PC family or the Mac: every system but the Mac lays its keys out as
// the PC does. The host's answer when there is one, else the user agent.
export const osIsPc = (os: string) => os !== "macos";
export function isPc(): boolean {
  return hostOs !== null ? osIsPc(hostOs) : userAgentIsPc(userAgent());
}

const pageDefault = () => (isPc() ? PC_PLATFORM : MAC_PLATFORM);

// Asks the host once per page; concurrent callers share the one request. A
// failed request never fails the page: the page's own default stands in.
export function loadPlatformInfo(): Promise<PlatformInfo> {
  pending ??= invoke("platform_info").then(
    (info) => {
      const given: Partial<PlatformInfo> = info && typeof info === "object" ? info : {};
      // Missing fields come from the record of the system the host names.
      const base = typeof given.os === "string" ? (osIsPc(given.os) ? PC_PLATFORM : MAC_PLATFORM) : pageDefault();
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

// The word for the machine ("this computer") and the desktop's file manager.
export const deviceWord = (pc = isPc()) => (pc ? "computer" : "Mac");
export const fileManagerName = (pc = isPc()) => (pc ? "Files" : "Finder");
// The name of the system in texts that go to people (the support message).
export const systemName = (os: string) => (osIsPc(os) ? "Linux" : "macOS");

export interface KeyLabels {
  dictate: string;
  mod: string;
  shift: string;
  ctrlAlt: string;
  enter: string;
}
const PC_KEYS: KeyLabels = { dictate: "Ctrl+Super", mod: "Super+", shift: "Shift+", ctrlAlt: "Ctrl+Alt+", enter: "Enter" };
const MAC_KEYS: KeyLabels = { dictate: "fn", mod: "⌘", shift: "⇧", ctrlAlt: "⌃⌥", enter: "↵" };
export const keyLabels = (pc = isPc()): KeyLabels => (pc ? PC_KEYS : MAC_KEYS);

// The paste keys named in texts.
export const pasteKeys = (pc = isPc()) => (pc ? "Ctrl+V" : "⌘V");

const PC_PARTS: Record<string, string> = {
  cmdorctrl: "Ctrl",
  cmd: "Ctrl",
  command: "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  super: "Super",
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
export function formatShortcut(hotkey: string, pc = isPc()): string {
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
export function keyPhrases(hotkey: string, pc = isPc()): KeyPhrases {
  const key = hotkey.trim() === "" ? "Fn" : hotkey;
  if (key === "Fn") {
    const dictate = keyLabels(pc).dictate;
    const name = dictate === "fn" ? "Fn" : dictate;
    return { start: `hold ${name}`, stop: `release ${name}` };
  }
  const label = formatShortcut(key, pc);
  return { start: `press ${label}`, stop: `press ${label}` };
}
