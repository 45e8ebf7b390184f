import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import {
  deviceWord,
  fileManagerName,
  formatShortcut,
  isPc,
  keyLabels,
  keyPhrases,
  loadPlatformInfo,
  pasteKeys,
  resetPlatformForTests,
  userAgentIsPc,
} from "./platform";

describe("formatShortcut", () => {
  it.each([
    ["CmdOrCtrl+Shift+K", "Ctrl+Shift+K", "⌘⇧K"],
    ["super+space", "Super+SPACE", "⌘SPACE"],
    ["Ctrl+Super", "Ctrl+Super", "⌃⌘"],
    ["control + alt + d", "Ctrl+Alt+D", "⌃⌥D"],
    ["Option+Shift+Space", "Alt+Shift+SPACE", "⌥⇧SPACE"],
    ["Command+Enter", "Ctrl+ENTER", "⌘ENTER"],
    ["F9", "F9", "F9"],
  ])("%s reads %s on a PC and %s elsewhere", (hotkey, pc, mac) => {
    expect(formatShortcut(hotkey, true)).toBe(pc);
    expect(formatShortcut(hotkey, false)).toBe(mac);
  });
});

describe("key phrases", () => {
  it.each([
    ["Fn", true, "hold Ctrl+Super", "release Ctrl+Super"],
    ["", true, "hold Ctrl+Super", "release Ctrl+Super"],
    ["Fn", false, "hold Fn", "release Fn"],
    ["CmdOrCtrl+Shift+K", true, "press Ctrl+Shift+K", "press Ctrl+Shift+K"],
    ["super+space", true, "press Super+SPACE", "press Super+SPACE"],
  ])("hotkey %j (PC %s)", (hotkey, pc, start, stop) => {
    expect(keyPhrases(hotkey, pc)).toEqual({ start, stop });
  });
});

describe("which system the texts name", () => {
  beforeEach(() => resetPlatformForTests());

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15", true],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 HeadlessChrome/156.0", true],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", false],
  ])("the user agent %s alone says PC: %s", (ua, pc) => {
    expect(userAgentIsPc(ua)).toBe(pc);
  });

  it("the host's answer decides, and the PC words and keys follow it", async () => {
    installFakeHost({ platform_info: () => ({ os: "linux", hotkeyLabel: "Ctrl+Super" }) });
    const info = await loadPlatformInfo();
    expect(info).toMatchObject({ os: "linux", hotkeyLabel: "Ctrl+Super", needsAccessibility: false });
    expect(isPc()).toBe(true);
    expect([deviceWord(), fileManagerName(), pasteKeys()]).toEqual(["computer", "Files", "Ctrl+V"]);
    expect(keyLabels()).toEqual({ dictate: "Ctrl+Super", mod: "Super+", shift: "Shift+", ctrlAlt: "Ctrl+Alt+", enter: "Enter" });
    expect(`${keyLabels().mod}${keyLabels().enter}`).toBe("Super+Enter");
  });

  it("a host that says macos wins over a PC user agent", async () => {
    installFakeHost({ platform_info: () => ({ os: "macos" }) });
    await loadPlatformInfo();
    expect([isPc(), deviceWord(), keyLabels().dictate]).toEqual([false, "Mac", "fn"]);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/156.0", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macos"],
  ])("asks once per page; a failure gives the page's default for %s", async (ua, os) => {
    vi.stubGlobal("navigator", { userAgent: ua });
    const host = installFakeHost({});
    const [a, b] = await Promise.all([loadPlatformInfo(), loadPlatformInfo()]);
    expect(host.namesCalled()).toEqual(["platform_info"]);
    expect(a).toBe(b);
    expect(a.os).toBe(os);
    vi.unstubAllGlobals();
  });
});
