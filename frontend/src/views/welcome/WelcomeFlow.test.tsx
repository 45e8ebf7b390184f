// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { failure, installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { isNetworkFailure, MIC_FAILED_TEXT, NO_KEYRING_TEXT, NOTHING_HEARD_TEXT, SIGN_IN_LINK_AFTER_MS, UNREACHABLE_TEXT } from "./steps";
import { WelcomeFlow } from "./WelcomeFlow";

let root: HTMLElement;
let host: FakeHost;
let signedIn: boolean;
let mic: () => unknown;
let browser: () => unknown;
let holdKeySeen: boolean;

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function mount() {
  host = installFakeHost(
    {
      platform_info: () => ({ os: "linux", hotkeyLabel: "Ctrl+Super", needsAccessibility: false, needsSystemAudioPermission: false, holdKeySeen }),
      check_microphone_permission: () => mic(),
      take_accessibility_fix_pending: () => false,
      has_auth_token_marker: () => signedIn,
      begin_sign_in: () => "https://talvoruna.com/auth/desktop-callback?nonce=n1",
      start_recording_cmd: () => null,
      stop_and_transcribe_cmd: () => "Hey team",
      app_log_cmd: () => null,
      show_dashboard_cmd: () => null,
      open_permission_settings_cmd: () => null,
    },
    { "opener:open_url": () => browser(), "window:start_dragging": () => null },
  );
  await act(() => render(<WelcomeFlow />, root));
  await flush();
}

const eyebrow = () => root.querySelector(".ob-eyebrow")!.textContent;
const primary = () => root.querySelector<HTMLButtonElement>(".ob-footer > .btn")!;
const buttonNamed = (text: string) =>
  Array.from(root.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim() === text);
const text = () => root.textContent ?? "";
const count = (name: string) => host.calls.filter((c) => c.name === name).length;

async function run(action: string) {
  const [kind, what] = action.split(":");
  if (kind === "click") {
    const b = buttonNamed(what);
    if (!b) throw new Error(`no button "${what}" on "${eyebrow()}"`);
    await act(() => b.click());
  } else {
    await act(() => host.fire(what, null));
  }
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  // The scenes fetch their videos; these tests look at the steps only.
  vi.stubGlobal("fetch", () => Promise.reject(new Error("no media in unit tests")));
  resetPlatformForTests();
  root = document.createElement("div");
  document.body.append(root);
  signedIn = false;
  mic = () => 3;
  browser = () => null;
  holdKeySeen = true;
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("onboarding steps", () => {
  it.each([
    {
      name: "Log in on the first step starts the browser sign-in and moves on at once",
      signedIn: false,
      actions: ["click:Log in"],
      step: "PERMISSION 1 OF 1",
      primary: ["Continue", false],
      signIns: 1,
    },
    {
      name: "a sign-in finished later shows on the account step",
      signedIn: false,
      actions: ["click:Log in", "event:auth-token-received", "click:Continue"],
      step: "YOUR ACCOUNT",
      primary: ["Continue", false],
      shows: ["You're signed in"],
      signIns: 1,
    },
    {
      name: "signed out, the account step has no way forward",
      signedIn: false,
      actions: ["click:Get started", "click:Continue", "click:Waiting for sign-in…"],
      step: "YOUR ACCOUNT",
      primary: ["Waiting for sign-in…", true],
      hides: ["Skip"],
      signIns: 0,
    },
    {
      name: "already signed in: no Log in prompt, and the account step lets the user on",
      signedIn: true,
      actions: ["click:Get started", "click:Continue", "click:Continue"],
      step: "TRY IT",
      primary: ["Continue", false],
      hides: ["Log in"],
      signIns: 0,
    },
    {
      name: "a refused sign-in link brings the user back to the account step with the error line",
      signedIn: false,
      actions: ["click:Log in", "event:sign-in-expired"],
      step: "YOUR ACCOUNT",
      primary: ["Waiting for sign-in…", true],
      shows: ["That sign-in didn't reach Talvoruna.", "This opens talvoruna.com in your browser to finish."],
      signIns: 1,
    },
    {
      name: "the agent step's skip leads to the last step, which has no Back",
      signedIn: true,
      actions: ["click:Get started", "click:Continue", "click:Continue", "click:Continue", "click:Skip, I'll just dictate for now"],
      step: "ALL SET",
      primary: ["Start using Talvoruna", false],
      hides: ["Back"],
      signIns: 0,
    },
  ])("$name", async (c) => {
    signedIn = c.signedIn;
    await mount();
    if (!c.signedIn) expect(buttonNamed("Log in")).toBeDefined();
    for (const a of c.actions) await run(a);
    expect(eyebrow()).toBe(c.step);
    expect([primary().textContent, primary().disabled]).toEqual(c.primary);
    for (const t of c.shows ?? []) expect(text()).toContain(t);
    for (const t of c.hides ?? []) expect(buttonNamed(t)).toBeUndefined();
    expect(count("begin_sign_in")).toBe(c.signIns);
    expect(host.ops.filter((o) => o.name === "opener:open_url").length).toBe(c.signIns);
  });

  it("a switched-off microphone is asked about at once and then every 1.2 s until it is on", async () => {
    signedIn = true;
    mic = () => 2;
    await mount();
    expect(count("check_microphone_permission")).toBe(1);
    await run("click:Get started");
    expect(buttonNamed("Open Sound Settings")).toBeDefined();
    expect(count("check_microphone_permission")).toBe(2);
    await wait(1199);
    expect(count("check_microphone_permission")).toBe(2);
    await wait(1);
    expect(count("check_microphone_permission")).toBe(3);
    mic = () => 3;
    await wait(1200);
    expect(text()).toContain("Microphone allowed");
    expect(primary().textContent).toBe("Continue");
    const checks = count("check_microphone_permission");
    await wait(6000);
    expect(count("check_microphone_permission")).toBe(checks);
  });

  it("leaving the microphone step stops the poll", async () => {
    signedIn = true;
    mic = () => 2;
    await mount();
    await run("click:Get started");
    await run("click:Back");
    const checks = count("check_microphone_permission");
    await wait(5000);
    expect(count("check_microphone_permission")).toBe(checks);
  });

  it.each([
    ["opens", () => null],
    [
      "fails to open",
      () => {
        throw "no dashboard";
      },
    ],
  ])("finishing with a dashboard that %s waits for it, then sends onboarding-complete once", async (_, answer) => {
    signedIn = true;
    await mount();
    for (const a of ["Get started", "Continue", "Continue", "Continue", "Continue"]) await run(`click:${a}`);
    host.handle("show_dashboard_cmd", () => new Promise((resolve) => setTimeout(resolve, 500)).then(answer));
    await run("click:Open the dashboard");
    expect(count("show_dashboard_cmd")).toBe(1);
    expect(host.emitted()).toEqual([]);
    await wait(500);
    await run("click:Start using Talvoruna");
    expect(host.emitted().map((e) => e.event)).toEqual(["onboarding-complete"]);
  });
});

describe("the held key", () => {
  // Each step that names the held key, reached in turn; where the desktop
  // lets no app see the key, none of them names it, and the button stands in.
  it.each([
    { seen: true, names: "Ctrl+Super" },
    { seen: false, names: "Talvoruna button" },
  ])("is named only where it is seen (seen: $seen)", async ({ seen, names }) => {
    signedIn = true;
    holdKeySeen = seen;
    await mount();
    const steps: [string, string, boolean][] = [
      ["Get started", "PERMISSION 1 OF 1", true],
      ["Continue", "YOUR ACCOUNT", false],
      ["Continue", "TRY IT", true],
      ["Continue", "COPILOT", false],
      ["Skip, I'll just dictate for now", "ALL SET", true],
    ];
    for (const [button, step, namesTheKey] of steps) {
      await run(`click:${button}`);
      expect(eyebrow()).toBe(step);
      expect(text().includes("Ctrl+Super")).toBe(seen && namesTheKey);
      if (namesTheKey) expect(text()).toContain(names);
    }
    expect(eyebrow()).toBe("ALL SET");
  });
});

describe("the dictation test", () => {
  async function onTryStep() {
    signedIn = true;
    await mount();
    for (const a of ["Get started", "Continue", "Continue"]) await run(`click:${a}`);
    expect(eyebrow()).toBe("TRY IT");
    return root.querySelector<HTMLButtonElement>('button[aria-label="Hold to talk"]')!;
  }
  const key = async (el: HTMLElement, type: "keydown" | "keyup", repeat = false) => {
    const e = new KeyboardEvent(type, { key: " ", code: "Space", repeat, bubbles: true, cancelable: true });
    await act(() => void el.dispatchEvent(e));
    await flush();
    return e.defaultPrevented;
  };

  it("holding Space starts one recording however often the key repeats, and letting go stops it", async () => {
    const hold = await onTryStep();
    hold.focus();
    const prevented = [await key(hold, "keydown"), await key(hold, "keydown", true), await key(hold, "keydown", true)];
    expect(text()).toContain("Listening… let go when you're done.");
    expect(prevented).toEqual([true, true, true]);
    expect(count("start_recording_cmd")).toBe(1);
    expect(await key(hold, "keyup")).toBe(true);
    expect(count("stop_and_transcribe_cmd")).toBe(1);
    expect(root.querySelector(".ob-result")!.textContent).toBe("Hey team");
    expect(text()).toContain("That's it. It works in every app.");
    expect(buttonNamed("Skip")).toBeUndefined();
  });

  it.each([
    { name: "only spaces", reply: () => "   ", error: NOTHING_HEARD_TEXT, words: "Your words appear here." },
    {
      name: "a timed-out request",
      reply: () => {
        throw failure("network", "Failed to send transcription request: request timed out");
      },
      error: UNREACHABLE_TEXT,
      words: "Hey team",
    },
    {
      name: "a recording that stopped too early",
      reply: () => {
        throw "Recording too short";
      },
      error: "Recording too short",
      words: "Hey team",
    },
  ])("a second test with $name shows its text", async ({ reply, error, words }) => {
    const hold = await onTryStep();
    await act(() => void hold.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    await act(() => void hold.dispatchEvent(new Event("pointerup", { bubbles: true })));
    await flush();
    expect(root.querySelector(".ob-result")!.textContent).toBe("Hey team");
    host.handle("stop_and_transcribe_cmd", reply);
    await act(() => void hold.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    await act(() => void hold.dispatchEvent(new Event("pointerleave", { bubbles: true })));
    await flush();
    expect(root.querySelector(".ob-error")!.textContent).toBe(error);
    expect(root.querySelector(".ob-result")!.textContent).toBe(words);
    expect(buttonNamed("Skip")).toBeDefined();
  });

  it("a microphone that cannot start shows the advice and logs the reason", async () => {
    const hold = await onTryStep();
    host.handle("start_recording_cmd", () => {
      throw "device busy";
    });
    await act(() => void hold.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    await flush();
    expect(root.querySelector(".ob-error")!.textContent).toBe(MIC_FAILED_TEXT);
    expect(host.calls.find((c) => c.name === "app_log_cmd")?.args).toEqual({ message: "[onboarding] try-it mic failed: device busy" });
    await act(() => void hold.dispatchEvent(new Event("pointerup", { bubbles: true })));
    await flush();
    expect(count("stop_and_transcribe_cmd")).toBe(0);
  });

  // The code decides, never the sentence: a network failure whose sentence
  // has no network word counts, a sentence full of them with another code
  // does not.
  it.each([
    [{ code: "network", message: "Failed to send transcription request: timed out" }, true],
    [{ code: "network", message: "Failed to send transcription request: Couldn't resolve host name" }, true],
    [{ code: "network", message: "anything at all" }, true],
    [{ code: "failed", message: "The request timed out" }, false],
    [{ code: "failed", message: "Network unreachable" }, false],
    [{ code: "too_short", message: "Recording too short" }, false],
    [{ code: "signed_out", message: "Transcription failed (401): could not connect" }, false],
    ["You are offline", false],
  ])("%j counts as a network failure: %s", (error, expected) => {
    expect(isNetworkFailure(error)).toBe(expected);
  });
});

describe("a sign-in whose browser never comes", () => {
  const ADDRESS = "https://talvoruna.com/auth/desktop-callback?nonce=n1";
  const shownAddress = () => root.querySelector(".ob-link-address")?.textContent ?? null;
  const logged = () => host.calls.filter((c) => c.name === "app_log_cmd").map((c) => String(c.args.message));

  it.each([
    { name: "a browser that cannot be started: the address at once, and a log line", fails: true, after: 0, shown: "Your browser didn't open.", logs: 1 },
    { name: "a browser that started and never came back: nothing before 10 s", fails: false, after: SIGN_IN_LINK_AFTER_MS - 1, shown: null, logs: 0 },
    { name: "a browser that started and never came back: the address after 10 s", fails: false, after: SIGN_IN_LINK_AFTER_MS, shown: "Browser didn't open?", logs: 0 },
  ])("$name", async (c) => {
    if (c.fails) browser = () => Promise.reject("Failed to find the default application for “x-scheme-handler/https”");
    await mount();
    await run("click:Log in");
    await run("click:Continue");
    await wait(c.after);
    if (c.shown === null) {
      expect(shownAddress()).toBeNull();
    } else {
      expect(shownAddress()).toBe(ADDRESS);
      expect(text()).toContain(c.shown);
      expect(buttonNamed("Copy link")).toBeDefined();
    }
    const lines = logged().filter((l) => l.startsWith("[onboarding] the browser could not be started"));
    expect(lines.length).toBe(c.logs);
  });

  it("Copy link puts the address on the clipboard; a sign-in that comes back hides it", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    browser = () => Promise.reject("no browser");
    await mount();
    await run("click:Log in");
    await run("click:Continue");
    await run("click:Copy link");
    expect(writeText).toHaveBeenCalledWith(ADDRESS);
    expect(buttonNamed("Copied")).toBeDefined();
    await run("event:auth-token-received");
    expect(text()).toContain("You're signed in");
    expect(shownAddress()).toBeNull();
  });
});

describe("a sign-in the keyring cannot keep", () => {
  it.each([
    {
      name: "no Secret Service: one sentence naming what is missing",
      payload: "Failed to save token: Keyring error: no Secret Service can be reached in this session (The name org.freedesktop.secrets was not provided by any .service files)",
      shows: NO_KEYRING_TEXT,
    },
    {
      name: "a keyring that refused: its own reason",
      payload: "Failed to save token: Keyring error: the Secret Service refused the request (Cannot create an item in a locked collection)",
      shows: "Talvoruna couldn't keep your sign-in: Keyring error: the Secret Service refused the request (Cannot create an item in a locked collection)",
    },
  ])("$name", async (c) => {
    await mount();
    await run("click:Log in");
    await act(() => host.fire("transcription-error", c.payload));
    await flush();
    expect(eyebrow()).toBe("YOUR ACCOUNT");
    expect(root.querySelector(".ob-error")?.textContent).toBe(c.shows);
    expect(text()).not.toContain("You're signed in");
    expect(primary().textContent).toBe("Waiting for sign-in…");
  });

  it("a dictation's error on the try-it step is no sign-in failure", async () => {
    signedIn = true;
    await mount();
    await act(() => host.fire("transcription-error", "Not logged in"));
    await flush();
    expect(root.querySelector(".ob-error")).toBeNull();
    expect(eyebrow()).not.toBe("YOUR ACCOUNT");
  });
});
