// The page of each root view but the overlay and the dictation preview,
// which main.tsx mounts itself.
import { DashboardShell } from "./dashboard/DashboardShell";
import { PopoverPanel } from "./popover/PopoverPanel";
import type { RootView } from "./route";
import { TourCard } from "./tour/TourCard";
import { WelcomeFlow } from "./welcome/WelcomeFlow";

export function RootPage({ name }: { name: Exclude<RootView, "overlay" | "preview"> }) {
  switch (name) {
    case "welcome":
      return <WelcomeFlow />;
    case "popover":
      return <PopoverPanel />;
    case "dashboard":
      return <DashboardShell />;
    case "tour":
      return <TourCard />;
  }
}
