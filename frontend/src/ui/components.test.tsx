// @vitest-environment happy-dom
import { render } from "preact";
import { describe, expect, it } from "vitest";
import { BigButton, Button, buttonClass, Callout, Keycap, StepDots, TextLink, WallpaperRoot } from "./components";
import { Icons } from "./Icons";

const mount = (node: preact.ComponentChild) => {
  const root = document.createElement("div");
  render(node, root);
  return root;
};

describe("shared components", () => {
  it.each([
    [[], "btn"],
    [["primary", "lg"], "btn btn-primary btn-lg"],
    [["link", "sm", true, true, "x"], "btn btn-link btn-sm btn-pill btn-raised x"],
    [["default", "md", false, true], "btn btn-raised"],
  ])("button classes %j", (args, classes) => {
    expect(buttonClass(...(args as Parameters<typeof buttonClass>))).toBe(classes);
  });

  it("Button defaults to type button and passes other properties through", () => {
    const b = mount(<Button variant="danger" aria-label="Delete" data-x="1" disabled />).querySelector("button")!;
    expect([b.type, b.className, b.getAttribute("aria-label"), b.getAttribute("data-x"), b.disabled]).toEqual([
      "button",
      "btn btn-danger",
      "Delete",
      "1",
      true,
    ]);
  });

  it("BigButton is a large button; quiet means the default look; its label is the accessible name", () => {
    const root = mount(
      <>
        <BigButton label="Continue">Go</BigButton>
        <BigButton variant="quiet">Later</BigButton>
      </>,
    );
    const [a, b] = Array.from(root.querySelectorAll("button"));
    expect([a.className, a.getAttribute("aria-label"), b.className]).toEqual(["btn btn-primary btn-lg", "Continue", "btn btn-lg"]);
  });

  it.each([
    [0, 5, "Step 1 of 5", [true, false, false, false, false]],
    [2, 4, "Step 3 of 4", [false, false, true, false]],
  ])("StepDots current %s of %s is read as %s", (current, total, label, wide) => {
    const dots = mount(<StepDots current={current} total={total} />).firstElementChild!;
    expect(dots.getAttribute("aria-label")).toBe(label);
    const all = Array.from(dots.children);
    expect(all.map((d) => d.classList.contains("current"))).toEqual(wide);
    expect(all.map((d) => d.classList.contains("done"))).toEqual(wide.map((_, i) => i <= current));
  });

  it("decoration is hidden from assistive technology", () => {
    const root = mount(
      <WallpaperRoot>
        <Callout direction="down">Here</Callout>
        <Icons.Mic />
        <Keycap size={12}>Ctrl</Keycap>
        <TextLink>more</TextLink>
      </WallpaperRoot>,
    );
    const wall = root.firstElementChild!;
    expect(wall.className).toBe("tvr-root tvr-wallpaper");
    expect(wall.firstElementChild!.className).toBe("tvr-blob");
    expect(wall.firstElementChild!.getAttribute("aria-hidden")).toBe("true");
    expect(Array.from(root.querySelectorAll("svg")).every((s) => s.getAttribute("aria-hidden") === "true")).toBe(true);
    expect(root.querySelector(".tvr-callout path")!.getAttribute("d")).toBe("M12 5v14M5 12l7 7 7-7");
    expect((root.querySelector(".tvr-keycap") as HTMLElement).style.fontSize).toBe("12px");
    expect(root.querySelector("button.tvr-link")!.getAttribute("type")).toBe("button");
  });
});
