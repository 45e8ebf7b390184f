import "@fontsource-variable/geist";
import "@fontsource-variable/source-serif-4";
import "./base.css";
import "./ui/look.css";
import { render } from "preact";
import { loadPlatformInfo } from "./bridge/platform";
import { OverlayHost } from "./views/overlay/OverlayHost";
import { journalStore } from "./views/dashboard/journal/journalStore";
import { RootPage } from "./views/RootPage";
import { DictationPreview } from "./views/preview/DictationPreview";
import { overlayViewFor, rootViewFor, viewParam } from "./views/route";

const view = viewParam(window.location.search);
const root = rootViewFor(view);

// The platform's words and keys are the host's; ask once, early.
void loadPlatformInfo();
// Every window holds the journal store; only the dashboard starts it.
journalStore();

render(
  root === "overlay" ? (
    <OverlayHost view={overlayViewFor(view)} />
  ) : root === "preview" ? (
    <DictationPreview />
  ) : (
    <RootPage name={root} />
  ),
  document.getElementById("root")!,
);
