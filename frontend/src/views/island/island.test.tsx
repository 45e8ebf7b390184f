// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { ghostRadius, levelScales, LevelMeter } from "../../ui/bar/BarKit";
import { OverlayHost } from "../overlay/OverlayHost";
import { asksForScreen } from "./agentFlow";
import { compactSize, whosWhoSize } from "./islandLayout";

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;
let host: FakeHost;
let root: HTMLElement | null = null;
let fetched: { url: string; body: Record<string, unknown> }[];
let reply: (url: string) => { status: number; body: unknown };

function install(handlers: Handlers = {}, settings: Record<string, unknown> = {}) {
  host = installFakeHost({
    has_auth_token_marker: () => true,
    get_auth_token: () => "t.o.k",
    get_user_info: () => ({}),
    get_settings_cmd: () => ({ app_mode: "ai_paste", agent_mode: "general", api_url: "http://127.0.0.1:9", ...settings }),
    platform_info: () => ({ os: "linux", agentMode: true }),
    interview_live_info: () => null,
    interview_state: () => ({}),
    take_interview_toggle: () => false,
    resize_island: () => null,
    get_selected_text_cmd: () => "",
    get_active_app: () => "Editor",
    take_screenshot_cmd: () => "PNG",
    app_log_cmd: () => null,
    save_settings_cmd: () => null,
    ghost_on_cmd: () => null,
    get_interview_context: () => ({}),
    ...handlers,
  }, { "window:outer_position": () => ({ x: 0, y: 0 }) });
  host.label = "island";
}

async function mount() {
  root = document.createElement("div");
  document.body.appendChild(root);
  await act(async () => {
    render(<OverlayHost view="island" />, root!);
  });
  await settle();
}
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const fire = async (event: string, payload?: unknown, replayed = false) => {
  await act(() => host.fire(event, payload, replayed));
  await settle();
};
const sizes = () => host.calls.filter((c) => c.name === "resize_island").map((c) => `${c.args.width}x${c.args.height}`);
const lastSize = () => sizes()[sizes().length - 1];
const click = async (selector: string) => {
  await act(() => (root!.querySelector(selector) as HTMLElement).click());
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetPlatformForTests();
  fetched = [];
  reply = () => ({ status: 200, body: { data: { answer: "Sure." } } });
  vi.stubGlobal("fetch", async (url: string, init: { body: string }) => {
    fetched.push({ url, body: JSON.parse(init.body) });
    const r = reply(url);
    return new Response(JSON.stringify(r.body), { status: r.status, headers: { "Content-Type": "application/json" } });
  });
});
afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("island window sizes", () => {
  it.each([
    [0, 258],
    [1, 289],
    [4, 448],
    [6, 448],
  ])("who's who for %i people is %i high", (n, h) => expect(whosWhoSize(n)).toEqual({ width: 600, height: h }));

  it.each([
    ["plain", false, { heard: false, meetTip: false, offer: false, coach: false, roster: null, rosterOpen: false }, 108],
    ["notice and heard line", true, { heard: true, meetTip: false, offer: false, coach: false, roster: null, rosterOpen: false }, 190],
    ["closed roster and coach", false, { heard: false, meetTip: false, offer: false, coach: true, roster: 7, rosterOpen: false }, 190],
    ["open roster of 7", false, { heard: false, meetTip: false, offer: false, coach: false, roster: 7, rosterOpen: true }, 108 + 36 + 130 + 20 + 8],
  ])("compact height, %s", (_, notice, strips, h) => expect(compactSize(notice, strips).height).toBe(h));

  it("the mode menu opens at 600 x 452 and closes back to the compact size", async () => {
    install();
    await mount();
    expect(lastSize()).toBe("600x108");
    await click(".isl-mode");
    expect(lastSize()).toBe("600x452");
    await click(".isl-mode");
    expect(lastSize()).toBe("600x108");
  });

  it("while docked as a pill no compact size is sent; folding sends the pill; settling restores the layout", async () => {
    install();
    await mount();
    const before = sizes().length;
    await fire("island-dock", true);
    expect(root!.querySelector(".bar-pill")).not.toBeNull();
    expect(sizes().length).toBe(before);
    expect(host.emitted().filter((e) => e.event === "dock-layout").map((e) => e.payload)).toEqual([
      { layout: "none", height: 0 },
      { layout: "pill", height: 38 },
    ]);
    await click("[aria-label='Open the full bar']");
    expect(lastSize()).toBe("600x108");
    expect(host.emitted().filter((e) => e.event === "dock-layout").pop()?.payload).toEqual({ layout: "full", height: 108 });
    await click("[aria-label='Fold into the pill']");
    expect(lastSize()).toBe("380x38");
    const n = sizes().length;
    await fire("island-dock", false);
    expect(sizes().length).toBe(n);
    await fire("island-dock-settled", false);
    expect(lastSize()).toBe("600x108");
  });

  it("a dock the page learns late (it loaded after the glide) sizes the window to the pill itself", async () => {
    install();
    await mount();
    expect(lastSize()).toBe("600x108");
    await fire("island-dock", true, true);
    expect(root!.querySelector(".bar-pill")).not.toBeNull();
    expect(lastSize()).toBe("380x38");
  });

  it("a meeting call's who's who follows the number of people", async () => {
    install({}, { agent_mode: "meeting" });
    await mount();
    await fire("interview-started", "s1");
    await click("[title^='Who']");
    expect(lastSize()).toBe("600x258");
    for (const label of ["A", "B", "C", "D", "E", "F"]) await fire("interview-segment", { speaker: "them", label, text: "hi" });
    expect(lastSize()).toBe("600x448");
  });
});

describe("start coach and dictation timer", () => {
  it.each([
    [null, true],
    [{ starts: 4 }, true],
    [{ starts: 5 }, false],
    [{ starts: 0, off: true }, false],
  ])("a stored coach record %j shows the coach: %s", async (record, shown) => {
    localStorage.clear();
    if (record) localStorage.setItem("talvoruna.startCoach", JSON.stringify(record));
    install({}, { agent_mode: "interview" });
    await mount();
    expect(root!.querySelector(".isl-coach") !== null).toBe(shown);
    if (shown) expect(lastSize()).toBe("600x154");
  });

  it("'Don't show again' hides the coach at once and for good", async () => {
    localStorage.clear();
    install({}, { agent_mode: "meeting" });
    await mount();
    await click(".isl-coach-off");
    expect([root!.querySelector(".isl-coach"), lastSize()]).toEqual([null, "600x108"]);
    expect(JSON.parse(localStorage.getItem("talvoruna.startCoach")!)).toEqual({ starts: 0, off: true });
  });

  it("the dictation timer counts whole seconds from the recording's start and keeps its value", async () => {
    install();
    await mount();
    await fire("recording-started");
    expect(lastSize()).toBe("600x108");
    await act(async () => void (await vi.advanceTimersByTimeAsync(7_100)));
    expect(root!.querySelector(".bar-status.box")?.textContent).toContain("00:07");
    await act(async () => void (await vi.advanceTimersByTimeAsync(83_000)));
    expect(root!.querySelector(".bar-status.box")?.textContent).toContain("01:30");
  });
});

describe("bar kit", () => {
  it.each([
    [1, [0.885, 0.93, 0.975, 1, 0.975, 0.93]],
    [0.4, [0.885, 0.93, 0.975, 1, 0.975, 0.93]],
    [0, [0.235, 0.242, 0.248, 0.255, 0.248, 0.242]],
  ])("under reduced motion the level %f scales the bars to %j", (level, scales) => {
    expect(levelScales(level, 12.3, true).map((s) => Math.round(s * 1000) / 1000)).toEqual(scales);
  });

  it("the level meter follows audio-level frame by frame without re-rendering", async () => {
    install();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
    root = document.createElement("div");
    await act(async () => render(<LevelMeter />, root!));
    await settle();
    const read = () => [...root!.querySelectorAll<HTMLElement>(".bar-level span")].map((b) => b.style.transform);
    await act(async () => void (await vi.advanceTimersByTimeAsync(20)));
    expect(read()[3]).toBe("scaleY(0.255)");
    host.fire("audio-level", 0.5);
    await act(async () => void (await vi.advanceTimersByTimeAsync(20)));
    expect(read()[3]).toBe("scaleY(1)");
  });

  it.each([
    [38, 16],
    [52, 23],
    [460, 23],
  ])("the ghost outline of a bar %i high has corner radius %i", (h, r) => expect(ghostRadius(h)).toBe(r));
});

describe("agent turn", () => {
  it.each([
    ["build the thing", false],
    ["seed the database", false],
    ["what's on the page", true],
    ["fix this bug", true],
    ["the UI looks off", true],
    ["pager duty", false],
  ])("%s asks for the screen: %s", (text, yes) => expect(asksForScreen(text)).toBe(yes));

  it("a repeat within 4 s sends one turn; after 4 s it runs again", async () => {
    install();
    await mount();
    await fire("transcription-result", "hello");
    await fire("transcription-result", "hello");
    expect(fetched.map((f) => f.url)).toEqual(["http://127.0.0.1:9/api/agents/ask"]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    await fire("transcription-result", "hello");
    expect(fetched).toHaveLength(2);
    expect(fetched[1].body.history).toEqual([
      { role: "user", content: "[Editor] hello" },
      { role: "assistant", content: "Sure." },
    ]);
  });

  it("no turn runs in the voice-to-text mode", async () => {
    install({}, { app_mode: "stt" });
    await mount();
    await fire("transcription-result", "hello");
    expect(fetched).toEqual([]);
    expect(host.emitted().filter((e) => e.event.startsWith("agent-"))).toEqual([]);
  });

  it.each([
    ["build it again", false],
    ["explain this error", true],
  ])("with selected text, %s sends the screen: %s", async (text, screen) => {
    install({ get_selected_text_cmd: () => "const x = 1" });
    reply = (url) => (url.endsWith("/route") ? { status: 200, body: { data: { action: "run", agent_slug: "code" } } } : { status: 200, body: { data: { text: "Done", output_type: "paste" } } });
    await mount();
    await fire("transcription-result", text);
    const run = fetched.find((f) => f.url.endsWith("/api/agents/run"))!;
    expect("screen_image" in (run.body.context as object)).toBe(screen);
    expect(host.calls.find((c) => c.name === "paste_text")?.args).toEqual({ text: "Done" });
  });

  it("a service error shows its text as the reply", async () => {
    install();
    reply = () => ({ status: 503, body: { detail: "The agents are resting" } });
    await mount();
    await fire("transcription-result", "hello");
    expect(root!.querySelector(".isl-chat .bar-answer")?.textContent).toBe("Couldn't get an answer — The agents are resting");
    expect(lastSize()).toBe("600x460");
    expect(host.calls.find((c) => c.name === "app_log_cmd" && String(c.args.message).startsWith("[agent] chat failed"))?.args.message).toBe(
      "[agent] chat failed: The agents are resting",
    );
  });

  it("no answer within 30 s says so", async () => {
    install();
    reply = () => ({ status: 200, body: {} });
    await mount();
    await fire("agent-user-message", "anyone?");
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
    expect(root!.querySelector(".isl-chat .bar-answer")?.textContent).toBe("No answer after 30 seconds. Check your internet connection and try again.");
  });
});
