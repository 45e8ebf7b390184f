// Each view renders a placeholder until its own page is built.
import { DashboardShell } from "./dashboard/DashboardShell";
import { PopoverPanel } from "./popover/PopoverPanel";
import type { OverlayView, RootView } from "./route";
import { TourCard } from "./tour/TourCard";
import { WelcomeFlow } from "./welcome/WelcomeFlow";

export function Placeholder({ name }: { name: RootView | OverlayView }) {
  return <div class="tvr-placeholder" data-view={name} />;
}

export function RootPage({ name }: { name: Exclude<RootView, "overlay"> }) {
  if (name === "welcome") return <WelcomeFlow />;
  if (name === "popover") return <PopoverPanel />;
  if (name === "dashboard") return <DashboardShell />;
  if (name === "tour") return <TourCard />;
  return <Placeholder name={name} />;
}
