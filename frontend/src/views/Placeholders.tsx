// Each view renders a placeholder until its own page is built.
import type { OverlayView, RootView } from "./route";

export function Placeholder({ name }: { name: RootView | OverlayView }) {
  return <div class="tvr-placeholder" data-view={name} />;
}

export function OverlayHost({ view }: { view: OverlayView }) {
  if (view === "none") return null;
  return <Placeholder name={view} />;
}
