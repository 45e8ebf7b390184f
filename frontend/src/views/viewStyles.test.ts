// Every view's stylesheet goes into the one bundle that every window loads,
// so a rule of one view that is not held under that view's root element
// restyles any other view that happens to use the same class name (the tray
// popover once took the dictation strip's dark mode cards this way). These
// checks read the stylesheets themselves.
/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import postcss, { type AtRule, type Rule } from "postcss";
import { describe, expect, it } from "vitest";

// The root class of each view: the view's outermost element carries it, and
// every rule of the view's stylesheet starts from it.
const ROOTS: Record<string, string> = {
  dashboard: "dv2-window",
  float: "float-page",
  island: "isl",
  popover: "pv",
  preview: "pv-outer",
  tour: "tour-root",
  welcome: "ob",
};

// The stylesheets under a folder of src/, by their path from src/.
const src = fileURLToPath(new URL("..", import.meta.url));
const sheetsIn = (dir: string) =>
  (readdirSync(src + dir, { recursive: true }) as string[])
    .filter((f) => f.endsWith(".css"))
    .map((f) => `${dir}/${f}`.replace(/^\.\//, ""));
const viewOf = (file: string) => file.split("/")[1];

interface Sheet {
  file: string;
  selectors: string[];
  keyframes: string[];
}

function read(file: string, text: string): Sheet {
  const sheet: Sheet = { file, selectors: [], keyframes: [] };
  postcss.parse(text, { from: file }).walk((node) => {
    if (node.type === "atrule" && /keyframes$/i.test((node as AtRule).name)) sheet.keyframes.push((node as AtRule).params.trim());
    if (node.type !== "rule") return;
    // Steps inside @keyframes ("from", "50%") are not selectors.
    if (node.parent?.type === "atrule" && /keyframes$/i.test((node.parent as AtRule).name)) return;
    sheet.selectors.push(...(node as Rule).selectors.map((s) => s.trim()));
  });
  return sheet;
}

// The class names a selector names, strings and attribute values left out.
const classesOf = (selector: string) =>
  [...selector.replace(/"[^"]*"|'[^']*'|\[[^\]]*\]/g, "").matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);

// Whether a selector only ever matches the root element or what lies inside it.
function underRoot(selector: string, root: string) {
  const r = root.replace(/[-]/g, "\\-");
  return new RegExp(`^(:where\\(\\.${r}\\)|\\.${r}(?![\\w-]))`).test(selector);
}

// The classes that a sheet's rules can match anywhere in a document: every
// class of a rule that does not start from the root, and the root itself.
function globalClasses(sheet: Sheet, root: string | undefined) {
  const out = new Set<string>();
  for (const s of sheet.selectors) {
    if (root && underRoot(s, root)) continue;
    for (const c of classesOf(s)) out.add(c);
  }
  if (root) out.add(root);
  return out;
}

const load = (file: string) => read(file, readFileSync(src + file, "utf8"));
const views = sheetsIn("views").map(load);
const shared = [...sheetsIn("ui"), ...readdirSync(src).filter((f) => f.endsWith(".css"))].map(load);

describe("view stylesheets", () => {
  it("reads every view's stylesheet and knows its root", () => {
    expect(views.length).toBeGreaterThanOrEqual(5);
    expect([...new Set(views.map((v) => viewOf(v.file)))].sort()).toEqual(Object.keys(ROOTS).sort());
    for (const s of [...views, ...shared]) expect(s.selectors.length, s.file).toBeGreaterThan(0);
    expect(shared.map((s) => s.file).sort()).toEqual(["base.css", "ui/bar/bar.css", "ui/look.css"]);
  });

  it("no two views define the same global class", () => {
    const owners = new Map<string, string[]>();
    for (const v of views) {
      for (const c of globalClasses(v, ROOTS[viewOf(v.file)])) owners.set(c, [...(owners.get(c) ?? []), viewOf(v.file)]);
    }
    const clashes = [...owners].filter(([, by]) => new Set(by).size > 1).map(([c, by]) => `.${c}: ${[...new Set(by)].join(", ")}`);
    expect(clashes).toEqual([]);
  });

  it("every rule of a view starts from that view's root class", () => {
    const loose = views.flatMap((v) => v.selectors.filter((s) => !underRoot(s, ROOTS[viewOf(v.file)])).map((s) => `${v.file}: ${s}`));
    expect(loose).toEqual([]);
  });

  it("a shared rule that styles a view's own class starts from that view's root", () => {
    const viewClass = new RegExp(`^(${[...new Set(Object.values(ROOTS).map((r) => r.split("-")[0]))].join("|")})-`);
    const roots = Object.values(ROOTS);
    const loose = shared.flatMap((sh) =>
      sh.selectors
        .filter((s) => classesOf(s).some((c) => viewClass.test(c)) && !roots.some((r) => underRoot(s, r)))
        .map((s) => `${sh.file}: ${s}`),
    );
    expect(loose).toEqual([]);
  });

  it("no keyframes name is defined twice across the bundle", () => {
    const seen = new Map<string, string[]>();
    for (const s of [...views, ...shared]) for (const k of s.keyframes) seen.set(k, [...(seen.get(k) ?? []), s.file]);
    expect([...seen].filter(([, files]) => files.length > 1)).toEqual([]);
  });

  it("the checks see what they are meant to see", () => {
    const sample = read("x.css", ".pv-card { color: red } :where(.pv) .pv-card, .pv > .pv-card { } .pvx .a { } @keyframes k { from { opacity: 0 } }");
    expect(sample.selectors).toEqual([".pv-card", ":where(.pv) .pv-card", ".pv > .pv-card", ".pvx .a"]);
    expect(sample.keyframes).toEqual(["k"]);
    expect(sample.selectors.map((s) => underRoot(s, "pv"))).toEqual([false, true, true, false]);
    expect([...globalClasses(sample, "pv")].sort()).toEqual(["a", "pv", "pv-card", "pvx"]);
    expect(classesOf('.a[data-x=".b"]:not(.c)::before')).toEqual(["a", "c"]);
  });
});
