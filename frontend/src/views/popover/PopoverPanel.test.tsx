// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { PopoverPanel } from "./PopoverPanel";
import { callRowText, recentRows } from "./recent";
import { resetPopoverUpdateForTests } from "./updateCheck";

let root: HTMLElement;
let host: FakeHost;
let state: {
  signedIn: boolean;
  mic: number;
  callRunning: boolean;
  agentMode: string;
  appMode: string;
  update: unknown;
  history: unknown[];
  recordings: unknown[];
};

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function mount() {
  host = installFakeHost(
    {
      platform_info: () => ({ os: "linux", hotkeyLabel: "Ctrl+Super", needsAccessibility: false, needsSystemAudioPermission: false }),
      check_microphone_permission: () => state.mic,
      has_auth_token_marker: () => state.signedIn,
      get_settings_cmd: () => ({ app_mode: state.appMode, agent_mode: state.agentMode, last_call_mode: "" }),
      interview_is_active: () => state.callRunning,
      get_history_cmd: () => state.history,
      list_recordings: () => state.recordings,
      get_auth_token: () => "tok",
      resize_popover: () => null,
      hide_popover: () => null,
      show_dashboard_page: () => null,
      report_client_error_cmd: () => null,
    },
    { "updater:check": () => (typeof state.update === "function" ? state.update() : state.update) },
  );
  await act(() => render(<PopoverPanel />, root));
  await flush();
}

const view = () => root.querySelector(".pv")!.getAttribute("data-view");
const text = () => root.textContent ?? "";
const buttonNamed = (name: string) =>
  Array.from(root.querySelectorAll<HTMLButtonElement>("button")).find(
    (b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name,
  );
const updateChecks = () => host.ops.filter((o) => o.name === "updater:check").length;
const fire = async (event: string, payload: unknown = null) => {
  await act(() => host.fire(event, payload));
  await flush();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetPlatformForTests();
  resetPopoverUpdateForTests();
  root = document.createElement("div");
  document.body.append(root);
  state = {
    signedIn: true,
    mic: 3,
    callRunning: false,
    agentMode: "interview",
    appMode: "stt",
    update: null,
    history: [],
    recordings: [],
  };
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

describe("popover update check", () => {
  it("asks at most once per 10 minutes on shows, always on update-available, and shows the cached answer", async () => {
    state.update = { rid: 1, version: "2.13.0", rawJson: { mandatory: false } };
    await mount();
    expect(host.ops.find((o) => o.name === "updater:check")?.args).toEqual({ headers: { Authorization: "Bearer tok" } });
    const timeline: [string, number, number][] = [
      ["popover-shown", 60_000, 1],
      ["popover-shown", 539_999, 1],
      ["popover-shown", 1, 2],
      ["popover-shown", 1000, 2],
      ["update-available", 0, 3],
      ["popover-shown", 0, 3],
    ];
    for (const [event, after, checks] of timeline) {
      await wait(after);
      await fire(event, event === "update-available" ? { version: "2.13.0", mandatory: false } : null);
      expect([event, updateChecks()]).toEqual([event, checks]);
      expect(buttonNamed("Update available")?.title).toBe("Talvoruna 2.13.0");
    }
  });

  it("a failed check is reported and keeps what was shown", async () => {
    state.update = { rid: 1, version: "2.13.0", rawJson: { mandatory: true } };
    await mount();
    expect(text()).toContain("Update to keep using Talvoruna. It takes about a minute.");
    state.update = () => {
      throw "offline";
    };
    await fire("update-available");
    expect(host.calls.filter((c) => c.name === "report_client_error_cmd").map((c) => c.args)).toEqual([
      { message: "Update check failed: offline" },
    ]);
    expect(buttonNamed("Update required")).toBeDefined();
  });
});

describe("popover views", () => {
  it.each([
    { name: "signed out", setup: { signedIn: false, mic: 2 }, view: "signed-out" },
    { name: "microphone off", setup: { mic: 2 }, view: "checklist" },
    { name: "microphone off during a call", setup: { mic: 2, callRunning: true }, view: "main" },
    { name: "all fine", setup: {}, view: "main" },
  ])("$name shows the $view view, and Escape hides the panel", async ({ setup, view: expected }) => {
    Object.assign(state, setup);
    await mount();
    expect(view()).toBe(expected);
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await flush();
    expect(host.namesCalled().filter((n) => n === "hide_popover")).toEqual(["hide_popover"]);
  });

  it("during a call a switched-off microphone shows only the notice, with Fix disabled", async () => {
    Object.assign(state, { mic: 2, callRunning: true });
    await mount();
    expect(text()).toContain("The microphone is off.");
    expect(buttonNamed("Fix")!.disabled).toBe(true);
  });

  it("the checklist turns to all set once the microphone is allowed, and Not now holds until the next show", async () => {
    state.mic = 2;
    await mount();
    expect(text()).toContain("Turn the microphone on");
    state.mic = 3;
    await wait(1500);
    expect(text()).toContain("You're all set");
    await act(() => buttonNamed("Open the menu")!.click());
    expect(view()).toBe("main");

    state.mic = 2;
    await fire("popover-shown");
    expect(view()).toBe("checklist");
    await act(() => buttonNamed("Not now")!.click());
    expect(view()).toBe("main");
    expect(text()).toContain("Mic off");
    await fire("popover-shown");
    expect(view()).toBe("checklist");
  });

  it.each([
    { mode: "interview", locked: true, button: "End the interview to open the dashboard" },
    { mode: "coding", locked: true, button: "End the interview to open the dashboard" },
    { mode: "meeting", locked: false, button: "Open Dashboard" },
  ])("a running $mode call: dashboard controls locked = $locked", async ({ mode, locked, button }) => {
    Object.assign(state, {
      callRunning: true,
      agentMode: mode,
      recordings: [{ id: "r1", mode, started_at_ms: 5, duration_secs: 20 }],
    });
    await mount();
    const dashboard = buttonNamed(button)!;
    expect([dashboard.disabled, buttonNamed("Settings")!.disabled, buttonNamed("Notes")!.disabled]).toEqual([locked, locked, locked]);
    await act(() => dashboard.click());
    expect(host.calls.filter((c) => c.name === "show_dashboard_page").map((c) => c.args)).toEqual(locked ? [] : [{ page: "home" }]);
  });

  it("the recent rows are the newest dictation and the newest saved call", async () => {
    Object.assign(state, {
      history: [
        { id: "h1", text: "older words" },
        { id: "h2", text: "newest words" },
      ],
      recordings: [
        { id: "a", mode: "meeting", started_at_ms: 300, duration_secs: 20 },
        { id: "b", mode: "behavioral", started_at_ms: 900, duration_secs: 20 },
        { id: "c", mode: "sales", started_at_ms: 100, duration_secs: 7200 },
      ],
    });
    await mount();
    expect(Array.from(root.querySelectorAll(".pv-recent-text")).map((e) => e.textContent)).toEqual(["newest words", "Interview · 1 min"]);
  });
});

describe("popover choices", () => {
  it("a refused mode change shows the back-end's sentence and keeps the selected card", async () => {
    await mount();
    host.handle("set_app_mode_cmd", () => {
      throw "unknown mode: ai_paste";
    });
    const vivodor = root.querySelectorAll<HTMLInputElement>('input[name="mode"]')[1];
    await act(() => vivodor.click());
    await flush();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("unknown mode: ai_paste");
    expect(root.querySelector(".pv-card.on .pv-card-title")!.textContent).toBe("Voice to Text");
  });

  it("a call type that cannot be saved shows the sentence, and the pressed button keeps the new choice", async () => {
    state.appMode = "ai_paste";
    await mount();
    host.handle("ghost_on_cmd", () => null);
    host.handle("save_settings_cmd", () => {
      throw "disk full";
    });
    await act(() => buttonNamed("Meeting")!.click());
    await flush();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("disk full");
    expect(buttonNamed("Meeting")!.getAttribute("aria-pressed")).toBe("true");
    expect(host.emitted()).toEqual([]);
  });

  it("Copy writes the words and reads Copied for 1.4 s", async () => {
    state.history = [{ id: "h1", text: "hello there" }];
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
    await mount();
    const shown = () => root.querySelector(".pv-row-action span:not(.pv-hide)")!.textContent;
    await act(() => buttonNamed("CopyCopied")!.click());
    await flush();
    expect([written, shown()]).toEqual([["hello there"], "Copied"]);
    await wait(1399);
    expect(shown()).toBe("Copied");
    await wait(1);
    expect(shown()).toBe("Copy");
  });
});

describe("popover call rows", () => {
  it.each([
    ["interview", 20, "Interview · 1 min"],
    ["system_design", 89, "Interview · 1 min"],
    ["coding", 90, "Interview · 2 min"],
    ["meeting", 720, "Meeting · 12 min"],
    ["sales", 0, "Meeting"],
    ["interview", null, "Interview"],
    [null, 300, "Meeting · 5 min"],
  ])("%s of %s s reads %j", (mode, secs, expected) => {
    expect(callRowText(mode, secs)).toBe(expected);
  });

  it("a list that could not be read leaves its row out", () => {
    expect(recentRows(null, [{ id: "r", mode: "meeting", duration_secs: 61 }])).toEqual([{ kind: "call", id: "r", text: "Meeting · 1 min" }]);
    expect(recentRows([{ id: "h", text: "hi" }], null)).toEqual([{ kind: "voice", id: "h", text: "hi" }]);
  });
});
