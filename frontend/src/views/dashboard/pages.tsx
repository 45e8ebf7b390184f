// The page the shell shows for each page id, with what the shell hands it.
import type { User } from "../../bridge/api";
import { AccountPage } from "./account/AccountPage";
import { CallsPage } from "./calls/CallsPage";
import { HistoryPage } from "./history/HistoryPage";
import { HomePage } from "./home/HomePage";
import { JournalPage } from "./journal/JournalPage";
import { SettingsPage } from "./settings/SettingsPage";
import type { PageId, Place } from "./navigation";
import { SupportPage } from "./support/SupportPage";

export interface PageProps {
  place: Place;
  user: User | null;
  offline: boolean;
  onNavigate: (page: PageId, call?: string | null) => void;
  onSignedOut: () => void;
}

export function DashboardPage({ place, user, onNavigate, onSignedOut }: PageProps) {
  switch (place.page) {
    case "home":
      return <HomePage onNavigate={onNavigate} />;
    case "history":
      return <HistoryPage />;
    case "journal":
      return <JournalPage />;
    case "settings":
      return <SettingsPage />;
    case "account":
      return <AccountPage user={user} onSignedOut={onSignedOut} />;
    case "support":
      return <SupportPage email={typeof user?.email === "string" ? user.email : ""} />;
    case "calls":
      // A new call id creates the page afresh.
      return <CallsPage key={`calls:${place.call ?? ""}`} initialCall={place.call ?? null} />;
  }
}
