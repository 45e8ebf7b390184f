// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { OverlayHost } from "../overlay/OverlayHost";

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;
let host: FakeHost;
let root: HTMLElement | null = null;

function install(mode: string, handlers: Handlers = {}) {
  host = installFakeHost({
    has_auth_token_marker: () => false,
    get_settings_cmd: () => ({ app_mode: "ai_paste", agent_mode: mode }),
    platform_info: () => ({ os: "linux", agentMode: true }),
    interview_live_info: () => null,
    interview_state: () => ({}),
    take_interview_toggle: () => true,
    resize_island: () => null,
    get_interview_context: () => ({}),
    start_interview: () => null,
    stop_interview: () => null,
    upload_interview_context: () => null,
    upload_context_file: () => null,
    cancel_file_picker_cmd: () => null,
    app_log_cmd: () => null,
    ghost_on_cmd: () => null,
    ...handlers,
  });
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
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const fire = async (event: string, payload?: unknown) => {
  await act(() => host.fire(event, payload));
  await settle();
};
const text = () => root!.textContent ?? "";
const names = (n: string) => host.calls.filter((c) => c.name === n);
const button = (label: string) => [...root!.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const type = async (selector: string, value: string) => {
  const el = root!.querySelector(selector) as HTMLTextAreaElement;
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

beforeEach(() => {
  vi.useFakeTimers();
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

describe("island call panel", () => {
  it("the first toggle opens the setup panel; another within 700 ms is ignored; a later one checks readiness", async () => {
    install("interview", { get_interview_context: () => ({ cv: { filename: "cv.pdf" } }) });
    await mount();
    expect(text()).toContain("Your CV and the job description");
    expect(host.calls.filter((c) => c.name === "resize_island").pop()?.args).toEqual({ width: 600, height: 398 });
    await fire("interview-toggle-requested");
    expect(text()).not.toContain("Add your CV and the job description to start");
    await wait(700);
    await fire("interview-toggle-requested");
    expect(text()).toContain("Add your CV and the job description to start — the answers are built from them.");
    expect(names("start_interview")).toEqual([]);
    expect(button("Start interview")?.disabled).toBe(true);
    expect(text()).toContain("✓ cv.pdf");
  });

  it("pasted CV text is uploaded before the job description; a failed CV upload sends nothing more and starts nothing", async () => {
    let cvFails = true;
    install("interview", {
      upload_interview_context: (a) => {
        if (a.kind === "cv" && cvFails) throw "The file is too large.";
        return null;
      },
    });
    await mount();
    await act(() => button("Paste")!.click());
    await type("textarea[placeholder='Paste your CV']", " my cv ");
    await type("textarea[placeholder='Paste the job description']", "the job");
    await act(() => button("Start interview")!.click());
    await settle();
    expect(names("upload_interview_context").map((c) => c.args.kind)).toEqual(["cv"]);
    expect(names("start_interview")).toEqual([]);
    expect(text()).toContain("The file is too large.");
    cvFails = false;
    await act(() => button("Start interview")!.click());
    await settle();
    expect(names("upload_interview_context").slice(1).map((c) => c.args)).toEqual([
      { mode: "interview", kind: "cv", text: "my cv" },
      { mode: "interview", kind: "jd", text: "the job" },
    ]);
    expect(names("start_interview").map((c) => c.args)).toEqual([{ mode: "interview" }]);
  });

  it("a file dropped on the meeting setup panel is uploaded as the CV from the path the host hands over", async () => {
    install("meeting");
    await mount();
    await fire("window:drag-enter", { paths: ["/tmp/agenda.pdf"], position: { x: 1, y: 1 } });
    expect(root!.querySelector(".isl-drop")).toBeNull();
    await fire("window:drag-drop", { paths: ["/tmp/agenda.pdf", "/tmp/other.txt"], position: { x: 1, y: 1 } });
    expect(names("upload_context_file").map((c) => c.args)).toEqual([{ mode: "meeting", kind: "cv", path: "/tmp/agenda.pdf" }]);
  });

  it("ending a live call that Google Meet carries asks first; Escape cancels; without Meet End stops at once", async () => {
    install("meeting", { take_interview_toggle: () => false });
    await mount();
    await fire("interview-started", "s1");
    await fire("interview-speakers", { names: {}, meet: true });
    await act(() => button("End")!.click());
    await settle();
    expect(text()).toContain("Google Meet is in this call too.");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await settle();
    expect(text()).not.toContain("Google Meet is in this call too.");
    expect(names("app_log_cmd").map((c) => c.args.message)).toContain("[interview] End with Google Meet in the call: cancelled");
    expect(names("stop_interview")).toEqual([]);
    await fire("interview-speakers", { names: {}, meet: false });
    await act(() => button("End")!.click());
    await settle();
    expect(names("stop_interview").map((c) => c.args)).toEqual([{ reason: "end button", keepCall: false }]);
  });

  it("seven people in the open call list show five rows and 'and 2 more'", async () => {
    install("interview", { take_interview_toggle: () => false });
    await mount();
    await fire("interview-started", "s1");
    for (const label of ["A", "B", "C", "D", "E", "F"]) await fire("interview-segment", { speaker: "them", label, text: "hi" });
    await act(() => (root!.querySelector(".isl-roster-head") as HTMLElement).click());
    await settle();
    expect(root!.querySelectorAll(".isl-roster-row")).toHaveLength(5);
    expect(root!.querySelector(".isl-roster-more")?.textContent).toBe("and 2 more");
  });

  it("an ended call that was not saved shows the fixed notes text without asking the service, with Copy disabled", async () => {
    install("meeting", { take_interview_toggle: () => false });
    await mount();
    await fire("interview-started", "s1");
    await fire("interview-stopped", { id: "r1", session_id: "s1", mode: "meeting", saved: false, secs: 90 });
    expect(text()).toContain("Meeting ended · not saved to your account");
    await act(() => button("Open notes")!.click());
    await settle();
    expect(text()).toContain("This call didn't reach your account");
    expect(button("Copy")?.disabled).toBe(true);
    expect(names("get_session_record")).toEqual([]);
    expect(host.calls.filter((c) => c.name === "resize_island").pop()?.args).toEqual({ width: 600, height: 488 });
  });

  it("a saved call with pending notes is fetched again every 5 s while the notes are open", async () => {
    install("interview", { take_interview_toggle: () => false, get_session_record: () => ({ transcript: [], notes: "", notes_status: "pending" }) });
    await mount();
    await fire("interview-started", "s1");
    await fire("interview-stopped", { id: "r1", session_id: "s1", mode: "interview", saved: true, secs: 30 });
    expect(text()).toContain("Interview saved · 30 s");
    await act(() => button("Open notes")!.click());
    await settle();
    expect(text()).toContain("Writing the notes — they appear here in a minute or two.");
    await wait(5000);
    expect(names("get_session_record")).toHaveLength(2);
    await act(() => button("Hide notes")!.click());
    await wait(10_000);
    expect(names("get_session_record")).toHaveLength(2);
  });
});

describe("toggle requests", () => {
  it.each([
    ["at mount", false, false],
    ["announced by the back-end", true, true],
  ])("a failed toggle read %s opens the setup: %s", async (_, announce, opens) => {
    install("meeting", { take_interview_toggle: () => Promise.reject("not found") });
    await mount();
    if (announce) await fire("interview-toggle-requested");
    expect(text().includes("Anything I should know about this meeting?")).toBe(opens);
  });
});

describe("docked calls", () => {
  it("a call asked for while docked as a pill opens its setup in the full bar, not behind the pill", async () => {
    let pending = false;
    install("meeting", { take_interview_toggle: () => pending });
    await mount();
    await fire("island-dock", true);
    expect(root!.querySelector(".bar-pill")).not.toBeNull();
    pending = true;
    await fire("interview-toggle-requested");
    expect(root!.querySelector(".bar-pill")).toBeNull();
    expect(text()).toContain("Anything I should know about this meeting?");
    expect(host.calls.filter((c) => c.name === "resize_island").pop()?.args).toEqual({ width: 600, height: 398 });
    const layouts = host.emitted().filter((e) => e.event === "dock-layout").map((e) => e.payload);
    expect(layouts[layouts.length - 1]).toMatchObject({ layout: "full" });
  });

  it("the pill ends a call as docked; the ended call shows the full bar and Done folds back into the pill", async () => {
    install("meeting", { take_interview_toggle: () => false });
    await mount();
    await fire("island-dock", true);
    await fire("interview-started", "s1");
    expect(root!.querySelector(".bar-pill")?.textContent).toContain("00:00");
    await act(() => button("End")!.click());
    await settle();
    expect(names("stop_interview").map((c) => c.args)).toEqual([{ reason: "end button (docked)", keepCall: false }]);
    await fire("interview-stopped", { id: "r1", session_id: "s1", mode: "meeting", saved: true, secs: 125 });
    expect(root!.querySelector(".bar-pill")).toBeNull();
    expect(text()).toContain("Meeting saved · 2 min");
    const layouts = host.emitted().filter((e) => e.event === "dock-layout").map((e) => e.payload);
    expect(layouts[layouts.length - 1]).toMatchObject({ layout: "full" });
    await act(() => button("Done")!.click());
    await settle();
    expect(root!.querySelector(".bar-pill")).not.toBeNull();
    expect(host.calls.filter((c) => c.name === "resize_island").pop()?.args).toEqual({ width: 380, height: 38 });
  });
});

describe("answers asked from the call panel", () => {
  it.each([
    [null, "short"],
    ['"short"', "short"],
    ['"full"', "deep"],
    ['"bogus"', "short"],
  ])("with the answer length %s the answer button asks %j", async (stored, depth) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem("tvr.v2.answerLength", stored);
    install("interview", { interview_answer: () => null });
    await mount();
    await fire("interview-started", "s1");
    const ask = [...root!.querySelectorAll("button")].find((b) => b.getAttribute("title")?.startsWith("Answer their last question"))!;
    await act(() => ask.click());
    await settle();
    expect(names("interview_answer").map((c) => c.args.depth)).toEqual([depth]);
  });
});
