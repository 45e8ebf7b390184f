// Each view renders a placeholder until its own page is built.
import type { OverlayView, RootView } from "./route";

export function Placeholder({ name }: { name: RootView | OverlayView }) {
  return <div class="tvr-placeholder" data-view={name} />;
}
