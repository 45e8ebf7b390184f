// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../../bridge/platform";
import { failure, installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import type { RecordingRow } from "../../../ui/dashboard/kit";
import { callTypeOptions, callTypeValue, languageOptions, maskToken, storageUsed } from "./settings";
import { SettingsPage } from "./SettingsPage";

const row = (id: string, extra: Partial<RecordingRow> = {}): RecordingRow => ({
  id,
  mode: "meeting",
  started_at_ms: 1,
  duration_secs: 60,
  status: "ready",
  file: "recording.wav",
  size_bytes: 1000,
  path: null,
  ...extra,
});

describe("the settings page's values", () => {
  it.each<[string, string, string[]]>([
    ["general", "general", ["Interview", "Meeting", "General"]],
    ["sales", "meeting", ["Interview", "Meeting"]],
    ["", "interview", ["Interview", "Meeting"]],
    ["coding", "coding", ["Interview", "Meeting", "Coding interview"]],
    ["lunch", "lunch", ["Interview", "Meeting", "lunch"]],
  ])("agent_mode %j shows %j among %j", (stored, value, labels) => {
    expect(callTypeValue(stored)).toBe(value);
    expect(callTypeOptions(value).map(([, l]) => l)).toEqual(labels);
  });

  it.each<[string, string | null]>([
    ["en", null],
    ["", null],
    ["sv", "Swedish"],
  ])("language %j adds %j at the end", (stored, extra) => {
    const options = languageOptions(stored, "en");
    expect(options.slice(0, 13).map(([v]) => v).join(" ")).toBe("en es fr de pt it nl ru ja ko zh ar hi");
    expect(options.length === 14 ? options[13][1] : null).toBe(extra);
  });

  it.each<[RecordingRow[] | null, string]>([
    [null, "…"],
    [[row("a", { size_bytes: 1_500_000_000 })], "1.5 GB"],
    [[row("a", { size_bytes: 999 })], "1 KB"],
    [[row("a", { size_bytes: 600_000 }), row("b", { size_bytes: 700_000 }), row("c", { size_bytes: undefined as unknown as number })], "1 MB"],
  ])("recordings %j use %j", (rows, text) => expect(storageUsed(rows)).toBe(text));

  it("masks the token but its first 8 and last 4 characters", () => {
    expect(maskToken("abcdefgh-middle-part-WXYZ")).toBe("abcdefgh••••••••••••WXYZ");
  });
});

describe("the settings page", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let stored: Record<string, unknown>;
  let rows: RecordingRow[];
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(1);
    });
  const control = (label: string) =>
    Array.from(root.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
  const hintOf = (title: string) =>
    Array.from(root.querySelectorAll(".dv2-row")).find((r) => r.querySelector(".dv2-settings-title")?.textContent === title)?.querySelector(".dv2-settings-hint")?.textContent;
  const saves = () => host.calls.filter((c) => c.name === "save_settings_cmd").map((c) => c.args.settings as Record<string, unknown>);
  const headMessage = () => root.querySelector(".dv2-settings-saved")?.textContent ?? null;
  const choose = async (id: string, value: string) => {
    const select = root.querySelector<HTMLSelectElement>(`#${id}`)!;
    await act(() => {
      select.value = value;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
  };
  const mount = async () => {
    await act(() => render(<SettingsPage />, root));
    await settle();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    resetPlatformForTests("linux");
    localStorage.clear();
    stored = { language: "en", launch_at_login: false, ghost_mode: false, agent_mode: "general", recording_mode: "push_to_talk", cloud_audio: true, sync_history: true, bar_glass: "dark" };
    rows = [row("r1", { size_bytes: 1_500_000_000 })];
    host = installFakeHost({
      get_settings_cmd: () => ({ ...stored }),
      save_settings_cmd: ({ settings }) => {
        stored = { ...(settings as Record<string, unknown>) };
        return null;
      },
      ghost_locked_cmd: () => false,
      toggle_ghost_mode_cmd: () => {
        stored.ghost_mode = !stored.ghost_mode;
        return null;
      },
      list_recordings: () => rows,
      list_session_records: () => [],
      get_custom_words: () => [],
      get_auth_token: () => "tok_12345678_secret_ABCD",
      delete_recording: ({ id }) => {
        rows = rows.filter((r) => r.id !== id);
        return null;
      },
    });
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    vi.useRealTimers();
  });

  it("shows every section; storage and call type read from the back-end", async () => {
    await mount();
    expect(Array.from(root.querySelectorAll(".dv2-settings-heading")).map((h) => [h.id, h.textContent])).toEqual([
      ["s-general", "General"],
      ["s-voice", "Voice to Text"],
      ["s-agent", "Vivodor"],
      ["s-sync", "Your account"],
      ["s-privacy", "Privacy & storage"],
      ["s-vscode", "VS Code extension"],
      ["s-keys", "Keyboard shortcuts"],
    ]);
    expect(hintOf("Call recordings")).toBe("On this computer · 1.5 GB used");
    expect(root.querySelector<HTMLSelectElement>("#calltype")!.value).toBe("general");
    expect(hintOf("How Ctrl+Super works")).toBe("Hold Ctrl+Super while you speak, let go to type.");
    expect(hintOf("Answer length")).toBe("Super+Enter gives this. Super+Shift+Enter always gives the other.");
    expect(Array.from(root.querySelectorAll(".dv2-keys-row")).map((r) => r.textContent)).toEqual([
      "Ctrl+SuperHold to talk",
      "Super+/Switch Voice to Text ↔ Vivodor",
      "Super+EnterAnswer on a call",
      "Super+Shift+EnterFuller answer",
      "Ctrl+Alt+DOpen the dashboard",
    ]);
  });

  it("a plain save sends the whole record with the patch and shows Saved for 1.6 s", async () => {
    await mount();
    await act(() => control("Open at login")!.click());
    await settle();
    expect(saves()).toEqual([{ ...stored, launch_at_login: true }]);
    expect(control("Open at login")!.getAttribute("aria-checked")).toBe("true");
    expect(headMessage()).toBe("Saved");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(headMessage()).toBe("Saved");
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(headMessage()).toBeNull();
  });

  it("a failed plain save puts the old value back and says why", async () => {
    host.handle("save_settings_cmd", () => {
      throw "disk full";
    });
    await mount();
    await choose("lang", "de");
    expect(root.querySelector<HTMLSelectElement>("#lang")!.value).toBe("en");
    expect(root.querySelector('[role="alert"]')!.textContent).toContain("Couldn't save that: disk full");
    expect(headMessage()).toBeNull();
  });

  it("while a call runs the ghost switch is on, locked, and says why", async () => {
    host.handle("ghost_locked_cmd", () => true);
    await mount();
    const ghost = control("Hide Talvoruna from screen sharing")!;
    expect([ghost.getAttribute("aria-checked"), ghost.disabled]).toEqual(["true", true]);
    expect(hintOf("Hide Talvoruna from screen sharing")).toBe(
      "Not available on Linux: people watching your screen share or recording still see Talvoruna. Not allowed during an interview. You can change this when it ends.",
    );
    await act(() => host.fire("ghost-lock-changed", false));
    await settle();
    expect(control("Hide Talvoruna from screen sharing")!.disabled).toBe(false);
  });

  it.each([
    [false, true, ["toggle_ghost_mode_cmd"]],
    // Already on where it is stored: nothing to flip, and still "Saved".
    [true, true, []],
  ])("ghost mode stored %s, turned %s, sends %j", async (was, want, sent) => {
    await mount();
    stored.ghost_mode = was;
    const ghost = control("Hide Talvoruna from screen sharing")!;
    if (ghost.getAttribute("aria-checked") === String(want)) await act(() => ghost.click());
    await act(() => ghost.click());
    await settle();
    expect(host.namesCalled().filter((n) => n === "toggle_ghost_mode_cmd")).toEqual(sent);
    expect(headMessage()).toBe("Saved");
  });

  it.each([
    [failure("unknown_command", "command set_auto_paste_cmd not found"), "This can only be changed from the menu bar in this version."],
    ["busy", "Couldn't save that: busy"],
  ])("automatic typing failing with %j shows %j and the switch goes back", async (error, text) => {
    host.handle("set_auto_paste_cmd", () => {
      throw error;
    });
    await mount();
    await act(() => control("Type into the app automatically")!.click());
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain(text);
    expect(control("Type into the app automatically")!.getAttribute("aria-checked")).toBe("true");
  });

  it("the bar look goes through its command", async () => {
    host.handle("set_bar_glass_cmd", () => null);
    await mount();
    await act(() => control("Warm glass")!.click());
    await settle();
    expect(host.calls.find((c) => c.name === "set_bar_glass_cmd")!.args).toEqual({ glass: "warm" });
    expect(headMessage()).toBe("Saved");
  });

  it("answer length and keep-recordings days live in page storage", async () => {
    localStorage.setItem("tvr.v2.keepRecordingsDays", "90");
    await mount();
    expect(root.querySelector<HTMLSelectElement>("#keep")!.value).toBe("90");
    await act(() => control("Detailed")!.click());
    await choose("keep", "30");
    expect([localStorage.getItem("tvr.v2.answerLength"), localStorage.getItem("tvr.v2.keepRecordingsDays")]).toEqual(['"full"', "30"]);
    expect(saves()).toEqual([]);
    expect(headMessage()).toBe("Saved");
  });

  it("deleting all skips the one being recorded and counts it in the button", async () => {
    rows = [row("a"), row("b", { status: "recording" }), row("c", { status: "failed" })];
    await mount();
    await act(() => control("Delete all…")!.click());
    expect(control("Delete 3 recordings")).toBeDefined();
    await act(() => control("Delete 3 recordings")!.click());
    await settle();
    expect(host.calls.filter((c) => c.name === "delete_recording").map((c) => c.args)).toEqual([
      { id: "a", localOnly: true },
      { id: "c", localOnly: true },
    ]);
    expect(headMessage()).toBe("Recordings deleted from this computer");
    expect(control("Delete all…")!.disabled).toBe(false);
  });

  it.each([
    [1, "1 recording couldn't be deleted. Try again, or delete them in Files."],
    [2, "2 recordings couldn't be deleted. Try again, or delete them in Files."],
  ])("%i failed deletions are reported", async (n, text) => {
    rows = [row("a"), row("b")];
    host.handle("delete_recording", ({ id }) => {
      if (n === 2 || id === "a") throw "busy";
      return null;
    });
    await mount();
    await act(() => control("Delete all…")!.click());
    await act(() => control("Delete 2 recordings")!.click());
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain(text);
  });

  it("with no recordings Delete all is disabled", async () => {
    rows = [];
    await mount();
    expect(control("Delete all…")!.disabled).toBe(true);
    expect(hintOf("Call recordings")).toBe("On this computer · 0 KB used");
  });

  it.each<[string, unknown, string[], string | null]>([
    ["a missing command reveals the first recording", failure("unknown_command", "command reveal_recordings_folder not found"), ["reveal_recording"], null],
    ["any other failure is shown as it is", "No recordings folder", [], "No recordings folder"],
  ])("Show in Files: %s", async (_, error, then, shown) => {
    host.handle("reveal_recordings_folder", () => {
      throw error;
    });
    host.handle("reveal_recording", () => null);
    await mount();
    await act(() => control("Show in Files")!.click());
    await settle();
    expect(host.namesCalled().filter((n) => n === "reveal_recording")).toEqual(then);
    expect(root.querySelector('[role="alert"]')?.textContent ?? null).toBe(shown === null ? null : `${shown}Dismiss`);
  });

  it("the token shows masked until Show, and a missing one asks to sign in", async () => {
    await mount();
    await settle();
    expect(root.querySelector(".dv2-token")!.textContent).toBe("tok_1234••••••••••••ABCD");
    await act(() => control("Show")!.click());
    expect(root.querySelector(".dv2-token")!.textContent).toBe("tok_12345678_secret_ABCD");
    render(null, root);
    host.handle("get_auth_token", () => {
      throw "keyring locked";
    });
    await mount();
    await settle();
    expect(root.querySelector(".dv2-token")).toBeNull();
    expect(root.textContent).toContain("Sign in to see your token.");
  });

  it("settings that cannot be read show no sections", async () => {
    host.handle("get_settings_cmd", () => {
      throw "unreadable";
    });
    await mount();
    expect(root.textContent).toContain("Couldn't read your settings: unreadable");
    expect(root.querySelector(".dv2-settings-heading")).toBeNull();
  });

  it("the sync switches' hints follow their values", async () => {
    stored.cloud_audio = false;
    stored.sync_history = false;
    await mount();
    expect(hintOf("Save call audio to your account")).toBe("Off: new call audio stays on this computer.");
    expect(hintOf("Sync dictation history")).toBe("Off: new dictations stay on this computer.");
    expect(hintOf("Delete recordings on this computer")).toBe("Removes every call recording from this computer. Can't be undone.");
  });
});
