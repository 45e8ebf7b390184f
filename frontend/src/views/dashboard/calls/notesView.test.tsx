// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NotesView } from "./NotesView";

const NOTES = "Intro.\n## Decisions\n- a\n- b\n## Risks\n- None\n## Next steps\n- c";

describe("the notes view", () => {
  let area: HTMLElement;
  let tops: Record<string, number>;
  let scroll: { top: number; height: number; client: number };
  const active = () => area.querySelector(".dv2-notes-entry.on")?.firstChild?.textContent ?? null;
  const scrolled = async () => {
    await act(() => void area.dispatchEvent(new Event("scroll")));
  };

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    tops = { Decisions: 100, Risks: 600, "Next steps": 1400 };
    scroll = { top: 0, height: 2000, client: 500 };
    area = document.createElement("div");
    area.style.overflowY = "auto";
    document.body.appendChild(area);
    Object.defineProperty(area, "scrollTop", { get: () => scroll.top, configurable: true });
    Object.defineProperty(area, "scrollHeight", { get: () => scroll.height, configurable: true });
    Object.defineProperty(area, "clientHeight", { get: () => scroll.client, configurable: true });
    area.getBoundingClientRect = () => ({ top: 0, bottom: 500, left: 0, right: 900, width: 900, height: 500, x: 0, y: 0, toJSON: () => ({}) });
    area.scrollBy = () => {};
    const rect = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const label = this.getAttribute("aria-label");
      if (this.tagName === "SECTION" && label && label in tops) {
        const top = tops[label] - scroll.top;
        return { top, bottom: top + 100, left: 0, right: 700, width: 700, height: 100, x: 0, y: top, toJSON: () => ({}) };
      }
      if (this.classList.contains("dv2-notes")) return { top: 0, bottom: 0, left: 0, right: 900, width: 900, height: 0, x: 0, y: 0, toJSON: () => ({}) };
      return rect.call(this);
    });
    await act(() => render(<NotesView text={NOTES} />, area));
  });
  afterEach(() => {
    render(null, area);
    area.remove();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("counts the items of each section, a muted 0 for nothing, and none without items", () => {
    expect([...area.querySelectorAll(".dv2-notes-entry")].map((b) => [b.textContent, b.querySelector(".dv2-count")?.className ?? null])).toEqual([
      ["Decisions2", "dv2-count"],
      ["Risks0", "dv2-count zero"],
      ["Next steps1", "dv2-count"],
    ]);
    expect([...area.querySelectorAll(".dv2-notes-h")].map((h) => h.textContent)).toEqual(["Decisions2", "Risks", "Next steps1"]);
    expect(area.querySelector("nav")!.getAttribute("aria-label")).toBe("In these notes");
  });

  it("follows the reading position, and the end of the area marks the last section", async () => {
    expect(active()).toBe("Decisions");
    scroll.top = 580;
    await scrolled();
    expect(active()).toBe("Risks");
    scroll.top = 1500;
    tops["Next steps"] = 5000;
    await scrolled();
    expect(active()).toBe("Next steps");
  });

  it("a click on the index marks its section at once and pauses the follower for 700 ms", async () => {
    await act(() => void (area.querySelectorAll(".dv2-notes-entry")[2] as HTMLElement).click());
    expect(active()).toBe("Next steps");
    vi.advanceTimersByTime(699);
    await scrolled();
    expect(active()).toBe("Next steps");
    vi.advanceTimersByTime(2);
    await scrolled();
    expect(active()).toBe("Decisions");
  });

  it("with one section it is plain markdown, the heading kept", async () => {
    await act(() => render(<NotesView text={"## Only\n- x"} />, area));
    expect([area.querySelector("nav"), area.querySelector("h4")?.textContent]).toEqual([null, "Only"]);
  });
});
