// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../bridge/platform";
import { installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { mountPoint, unmount } from "../../testing/dom";
import { TourCard } from "./TourCard";
import { askedHeight, keyWithoutVerb, noteFinishes, sideOf, tourSteps, type StepId, type TourNote } from "./tourSteps";

const PC = { key: "Ctrl+Super", switchKey: "Super+/", dashboardKey: "Ctrl+Alt+D", tray: "tray", computer: "computer" };

describe("the tour's steps", () => {
  it.each([
    [0, "talk", "voice", "Hold Ctrl+Super and talk", "Try it now: click into any text box, hold Ctrl+Super, and speak."],
    [1, "agent", "agent", "Help on your calls", "Try it: click the small button."],
    [2, "invisible", null, "Seen when you share your screen", null],
    [3, "start", null, "Pick a call, then start", null],
    [4, "dashboard", "voice", "Everything you said, saved", null],
  ])("step %i is %s, pointing at %j: %s", (i, id, target, title, tryIt) => {
    expect(tourSteps(PC)[i]).toMatchObject({ id, target, title, tryIt });
  });
  it("names the floating button, not a key, where no held key is seen", () => {
    const talk = tourSteps({ ...PC, keySeen: false })[0];
    expect(talk.title).toBe("Hold the Talvoruna button and talk");
    expect(talk.tryIt).toBe("Try it now: click into any text box, hold the Talvoruna button, and speak.");
  });
  it("fills the keys and the computer into the bodies", () => {
    const steps = tourSteps(PC);
    expect(steps[1].body).toBe(
      "Click the small button (or press Super+/) for Vivodor. It listens to your call, meeting or interview and puts answers on your screen.",
    );
    expect(steps[4].body).toBe(
      "Your history, Journal and call notes are in the dashboard. Open it from the Talvoruna icon in the tray, or press Ctrl+Alt+D. You're all set on this computer.",
    );
  });
  it.each([
    ["hold Ctrl+Super", "Ctrl+Super"],
    ["press Ctrl+Shift+K", "Ctrl+Shift+K"],
    ["hold Fn", "Fn"],
  ])("the key of %j is %j", (phrase, key) => {
    expect(keyWithoutVerb(phrase)).toBe(key);
  });
  it.each<[StepId, TourNote, boolean]>([
    ["talk", "transcribed", true],
    ["talk", "agent mode", false],
    ["agent", "agent mode", true],
    ["agent", "transcribed", false],
    ["invisible", "transcribed", false],
    ["dashboard", "agent mode", false],
  ])("on %s, %s finishes it: %s", (step, note, done) => {
    expect(noteFinishes(step, note)).toBe(done);
  });
  it.each([
    [100, 104],
    [100.2, 105],
    [0, 4],
  ])("a card %f high asks for %i", (h, asked) => {
    expect(askedHeight(h)).toBe(asked);
  });
  it.each([
    ["right", "right"],
    ["left", "left"],
    ["up", "left"],
    [null, "left"],
  ])("side %j reads %j", (answer, side) => {
    expect(sideOf(answer)).toBe(side);
  });
});

describe("the tour card", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let placement: unknown;
  const settle = async () => {
    for (let i = 0; i < 6; i++)
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
  };
  const wait = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const title = () => root.querySelector(".tour-title")!.textContent;
  const button = (label: string) =>
    Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement;
  const click = async (label: string) => {
    await act(() => button(label).click());
    await settle();
  };
  const steps = () => host.ops.filter((o) => o.name === "event:emit_to").map((o) => [o.args.label, o.args.event, o.args.payload]);
  const closes = () => host.calls.filter((c) => c.name === "close_tour").map((c) => c.args.finished);
  const fire = async (event: string, payload: unknown = null) => {
    await act(() => host.fire(event, payload));
    await settle();
  };

  beforeEach(async () => {
    vi.useFakeTimers();
    resetPlatformForTests("linux");
    placement = ["left", 60];
    host = installFakeHost({
      platform_info: () => ({ os: "linux" }),
      get_settings_cmd: () => ({ hotkey: "Fn" }),
      place_tour: () => {
        if (placement instanceof Error) throw placement.message;
        return placement;
      },
      close_tour: () => null,
      show_dashboard_cmd: () => null,
    });
    host.label = "tour";
    root = mountPoint();
    await act(() => render(<TourCard />, root));
    await settle();
  });
  afterEach(() => {
    unmount(root);
    vi.useRealTimers();
  });

  it("makes the window transparent, starts at step 1 and points the float at the voice button", () => {
    expect([document.body.style.background, title(), root.querySelector(".tvr-step-dots")!.getAttribute("aria-label")]).toEqual([
      "transparent",
      "Hold Ctrl+Super and talk",
      "Step 1 of 5",
    ]);
    expect(steps()).toEqual([["float", "tour-step", "voice"]]);
    expect(root.querySelector('[role="dialog"]')!.getAttribute("aria-labelledby")).toBe("tour-title");
  });

  it("Next walks the five steps, telling the float only when the target changes, and Done finishes", async () => {
    const titles = [title()];
    for (let i = 0; i < 4; i++) {
      await click("Next");
      titles.push(title()!);
    }
    expect(titles).toEqual(["Hold Ctrl+Super and talk", "Help on your calls", "Seen when you share your screen", "Pick a call, then start", "Everything you said, saved"]);
    expect(steps().map((s) => s[2])).toEqual(["voice", "agent", null, "voice"]);
    expect([button("Skip tour"), button("Open the dashboard")?.textContent]).toEqual([undefined, "Open the dashboard"]);
    await click("Done");
    expect(closes()).toEqual([true]);
  });

  it("asks the window for the card's height after each step and stands the card where the back-end says", async () => {
    const asked = () => host.calls.filter((c) => c.name === "place_tour").length;
    const first = asked();
    expect(host.calls.find((c) => c.name === "place_tour")!.args).toEqual({ height: 4 });
    placement = ["right", 90];
    await click("Next");
    expect(asked()).toBeGreaterThan(first);
    const rootStyle = (root.querySelector(".tour-root") as HTMLElement).style;
    expect([rootStyle.paddingLeft, rootStyle.paddingRight, root.querySelector(".tour-card")!.className]).toEqual(["12px", "", "tour-card arrow-left"]);
    expect((root.querySelector(".tour-arrow") as HTMLElement).style.top).toBe("79px");
    // A failed placement leaves the last one.
    placement = new Error("no window");
    await click("Next");
    expect([root.querySelector(".tour-card")!.className, (root.querySelector(".tour-arrow") as HTMLElement).style.top]).toEqual(["tour-card arrow-left", "79px"]);
  });

  it("a dictation on step 1 confirms and moves on 1400 ms later; one on step 3 does nothing", async () => {
    await fire("transcription-result", "hello");
    expect(root.textContent).toContain("Nice, that's it.");
    await wait(1399);
    expect(title()).toBe("Hold Ctrl+Super and talk");
    await wait(1);
    await settle();
    expect([title(), root.textContent!.includes("Nice, that's it.")]).toEqual(["Help on your calls", false]);
    await click("Next");
    await fire("transcription-result", "again");
    await wait(2000);
    expect([title(), root.textContent!.includes("Nice")]).toEqual(["Seen when you share your screen", false]);
  });

  it.each([
    ["ai_paste", "Seen when you share your screen"],
    ["stt", "Help on your calls"],
  ])("switching the mode to %s on step 2 leads to %j", async (mode, shown) => {
    await click("Next");
    await fire("mode-changed", mode);
    await wait(1400);
    await settle();
    expect(title()).toBe(shown);
  });

  it("Next during the confirmation moves on at once, and the pending advance then does nothing", async () => {
    await fire("transcription-result", "hello");
    await click("Next");
    expect([title(), root.textContent!.includes("Nice")]).toEqual(["Help on your calls", false]);
    await wait(1400);
    await settle();
    expect(title()).toBe("Help on your calls");
  });

  it("tour-restart on step 4 shows step 1 and points at the voice button again", async () => {
    for (let i = 0; i < 3; i++) await click("Next");
    await fire("tour-restart");
    expect(title()).toBe("Hold Ctrl+Super and talk");
    expect(steps().map((s) => s[2])).toEqual(["voice", "agent", null, "voice"]);
  });

  it.each([
    ["Close the tour", 0, [false]],
    ["Skip tour", 2, [false]],
    ["Close the tour", 4, [false]],
    ["Open the dashboard", 4, [true]],
  ])("%s on step %i closes with finished %j", async (label, nexts, finished) => {
    for (let i = 0; i < nexts; i++) await click("Next");
    await click(label);
    expect(closes()).toEqual(finished);
    const names = host.namesCalled();
    expect(names.includes("show_dashboard_cmd")).toBe(label === "Open the dashboard");
    if (label === "Open the dashboard") expect(names.indexOf("show_dashboard_cmd")).toBeLessThan(names.indexOf("close_tour"));
  });
});
