// Which root view a window shows, from the `view` query parameter of the
// page's own address. It is read once at start; later address changes are
// not followed.
export type RootView = "preview" | "welcome" | "dashboard" | "popover" | "tour" | "overlay";
export type OverlayView = "float" | "island" | "none";

const ROOT_VIEWS: readonly RootView[] = ["preview", "welcome", "dashboard", "popover", "tour"];

export function viewParam(search: string): string | null {
  return new URLSearchParams(search).get("view");
}

export function rootViewFor(view: string | null): RootView {
  return (ROOT_VIEWS as readonly string[]).includes(view ?? "") ? (view as RootView) : "overlay";
}

// The overlay host reads `view` again: it serves the floating button and the
// island bar, and renders nothing for any other value.
export function overlayViewFor(view: string | null): OverlayView {
  return view === "float" || view === "island" ? view : "none";
}
