// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { failure as commandFailure, installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { isTokenExpired } from "./overlayHost";
import { OverlayHost } from "./OverlayHost";

const NOW_S = 2_000_000_000;
const b64url = (o: unknown) => btoa(JSON.stringify(o)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (claims: unknown) => `${b64url({ alg: "none" })}.${b64url(claims)}.sig`;

let host: FakeHost;
let root: HTMLElement | null = null;
let log: string[];

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;
function install(handlers: Handlers = {}, ops: Handlers = {}) {
  log = [];
  const logged = (name: string, f: (a: Record<string, unknown>) => unknown) => (a: Record<string, unknown>) => {
    log.push(name);
    return f(a);
  };
  const base: Handlers = {
    has_auth_token_marker: () => true,
    get_auth_token: () => jwt({ exp: NOW_S + 3600 }),
    get_user_info: () => ({ email: "a@b.c" }),
    logout: () => null,
    get_settings_cmd: () => ({ app_mode: "stt", hotkey: "Fn", ghost_mode: false }),
    platform_info: () => ({ os: "linux", agentMode: true }),
    interview_is_active: () => false,
    held_state_cmd: () => ({ phase: "none", why: null }),
    resize_float_window: () => null,
    preview_transcribe_cmd: () => "one two three",
    report_client_error_cmd: () => null,
    set_update_required_cmd: () => null,
    show_dashboard_cmd: () => null,
    ...handlers,
  };
  host = installFakeHost(
    Object.fromEntries(Object.entries(base).map(([k, f]) => [k, logged(k, f)])),
    Object.fromEntries(
      Object.entries({ "updater:check": () => null, "resources:close": () => null, "event:emit": () => null, ...ops } as Handlers).map(([k, f]) => [k, logged(k, f)]),
    ),
  );
}

async function mount(view: "float" | "island" | "none" = "float") {
  root = document.createElement("div");
  document.body.appendChild(root!);
  await act(async () => {
    render(<OverlayHost view={view} />, root!);
  });
  await settle();
}
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const fire = (event: string, payload?: unknown) => act(() => host.fire(event, payload));
const voiceTitle = () => root!.querySelector<HTMLElement>("[data-ball=voice]")?.getAttribute("title");
const last = <T,>(a: T[]) => a[a.length - 1];
const sizes = () => host.calls.filter((c) => c.name === "resize_float_window").map((c) => [c.args.width, c.args.height]);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW_S * 1000);
  resetPlatformForTests();
});
afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
  vi.useRealTimers();
});

describe("token expiry", () => {
  it.each([
    ["past exp", jwt({ exp: NOW_S - 1 }), true],
    ["exp exactly now", jwt({ exp: NOW_S }), true],
    ["future exp", jwt({ exp: NOW_S + 1 }), false],
    ["no exp", jwt({ sub: "u" }), false],
    ["two parts", "a.b", false],
    ["middle part not JSON", "a.%%%.c", false],
    ["middle part an array", `a.${b64url([1])}.c`, false],
  ])("%s", (_, token, expired) => expect(isTokenExpired(token, NOW_S * 1000)).toBe(expired));
});

describe("sign-in check", () => {
  it("an expired token calls neither the account read nor logout, and the button looks signed out", async () => {
    install({ get_auth_token: () => jwt({ exp: NOW_S - 60 }) });
    await mount();
    expect(host.namesCalled()).not.toContain("get_user_info");
    expect(host.namesCalled()).not.toContain("logout");
    expect(voiceTitle()).toBe("Tap to log in");
  });

  it.each([
    ["a 401 signs out", commandFailure("signed_out", "API returned status 401"), true, "Tap to log in"],
    ["no network keeps the user signed in", "Couldn't reach Talvoruna", false, "Voice to Text — click or hold Ctrl+Super to dictate"],
  ])("%s", async (_, failure, loggedOut, title) => {
    install({ get_user_info: () => Promise.reject(failure) });
    await mount();
    expect(host.namesCalled().includes("logout")).toBe(loggedOut);
    expect(voiceTitle()).toBe(title);
  });

  it("a window with no overlay view still checks the sign-in", async () => {
    install();
    await mount("none");
    expect(root!.innerHTML).toBe("");
    expect(host.namesCalled()).toContain("get_user_info");
  });

  it("a transcription error naming 401 signs out; a result signs in again", async () => {
    install();
    await mount();
    await fire("transcription-error", "Request failed: 401");
    expect(voiceTitle()).toBe("That dictation didn't go through — click to try again");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(voiceTitle()).toBe("Tap to log in");
    await fire("transcription-result", "hello");
    expect(root!.querySelector("[data-ball=voice]")?.getAttribute("style")).toContain("#22C55E");
  });
});

describe("microphone check", () => {
  it.each([
    ["two words warn", "hello there", true],
    ["three words do not", "one two three", false],
    ["white space only warns", "  \n ", true],
  ])("%s", async (_, heard, warns) => {
    install({ preview_transcribe_cmd: () => heard });
    await mount();
    await fire("recording-started");
    await act(async () => void (await vi.advanceTimersByTimeAsync(9_999)));
    expect(host.namesCalled()).not.toContain("preview_transcribe_cmd");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    await settle();
    expect(voiceTitle() === "⚠ Mic not detecting audio").toBe(warns);
    await fire("recording-stopped");
    expect(voiceTitle()).not.toBe("⚠ Mic not detecting audio");
  });

  it("a failing check and a recording shorter than 10 s give no warning", async () => {
    install({ preview_transcribe_cmd: () => Promise.reject("no audio") });
    await mount();
    await fire("recording-started");
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(voiceTitle()).toBe("Stop Recording");
    await fire("recording-stopped");
    await fire("recording-started");
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    await fire("recording-stopped");
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(host.namesCalled().filter((n) => n === "preview_transcribe_cmd")).toHaveLength(1);
  });
});

describe("update check", () => {
  it("a required update is announced, then marks the update required, then opens the dashboard", async () => {
    install({}, { "updater:check": () => ({ rid: 4, version: "2.13.0", rawJson: { mandatory: true } }) });
    await mount();
    const steps = log.filter((n) => ["updater:check", "resources:close", "event:emit", "set_update_required_cmd", "show_dashboard_cmd"].includes(n));
    expect(steps).toEqual(["updater:check", "resources:close", "event:emit", "set_update_required_cmd", "show_dashboard_cmd"]);
    expect(host.emitted()).toContainEqual({ event: "update-available", payload: { version: "2.13.0", mandatory: true } });
  });

  it("an optional update only announces itself; a failure is reported and the check repeats in 6 hours", async () => {
    let round = 0;
    install({}, {
      "updater:check": () => {
        round++;
        if (round === 1) return { rid: 1, version: "2.13.0", rawJson: { mandatory: "yes" } };
        throw "no network";
      },
    });
    await mount();
    expect(host.emitted()).toContainEqual({ event: "update-available", payload: { version: "2.13.0", mandatory: false } });
    expect(host.namesCalled()).not.toContain("set_update_required_cmd");
    await act(async () => void (await vi.advanceTimersByTimeAsync(21_600_000)));
    expect(host.calls.find((c) => c.name === "report_client_error_cmd")?.args).toEqual({ message: "Update check failed: no network" });
  });
});

describe("floating button", () => {
  it.each([
    ["offline", { phase: "waiting", why: "offline" }, "No internet", ["Retry", "Later"], 168],
    ["ready", { phase: "ready", why: null }, "Ready", ["Copy", "Later"], 168],
    ["sending", { phase: "sending", why: null }, "Sending…", [], 126],
    ["signed out", { phase: "waiting", why: "sign_in" }, "Signed out", ["Sign in", "Later"], 168],
  ])("a held dictation %s shows its pill at its size", async (_, held, label, buttons, height) => {
    install();
    await mount();
    await fire("held-changed", held);
    const pill = root!.querySelector(".float-pill")!;
    expect(pill.firstElementChild?.textContent).toBe(label);
    expect([...pill.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
    expect(last(sizes())).toEqual([64, height]);
    await fire("recording-started");
    expect([root!.querySelector(".float-pill"), last(sizes())]).toEqual([null, [64, 96]]);
  });

  it("held-copied shows its toast for 2.5 s in a 140 px window", async () => {
    install();
    await mount();
    expect(sizes()[0]).toEqual([64, 96]);
    await fire("held-copied");
    expect([root!.querySelector(".float-toast")?.textContent, last(sizes())]).toEqual(["Copied. Press Ctrl+V to paste", [64, 140]]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2500)));
    expect([root!.querySelector(".float-toast"), last(sizes())]).toEqual([null, [64, 96]]);
  });

  it.each([
    [1, "1 recording waiting to send"],
    [2, "2 recordings waiting to send"],
  ])("%i queued recordings read on the badge", async (n, title) => {
    install();
    await mount();
    await fire("pending-changed", n);
    expect(root!.querySelector(".float-badge")?.getAttribute("title")).toBe(title);
  });
});

describe("old call recordings", () => {
  it.each([
    ["float", ["old"]],
    ["island", []],
  ] as const)("the %s window's start deletes %j with 30 days kept", async (view, deleted) => {
    localStorage.setItem("tvr.v2.keepRecordingsDays", "30");
    install({
      list_recordings: () => [
        { id: "old", started_at_ms: NOW_S * 1000 - 31 * 86_400_000, status: "ready", cloud: "saved" },
        { id: "new", started_at_ms: NOW_S * 1000 - 86_400_000, status: "ready", cloud: "saved" },
      ],
      delete_recording: () => null,
      app_log_cmd: () => null,
      interview_live_info: () => null,
      interview_state: () => ({}),
      resize_island: () => null,
      take_interview_toggle: () => false,
    });
    try {
      await mount(view);
      await settle();
      expect(host.calls.filter((c) => c.name === "delete_recording").map((c) => c.args)).toEqual(deleted.map((id) => ({ id, localOnly: true })));
    } finally {
      localStorage.removeItem("tvr.v2.keepRecordingsDays");
    }
  });
});
