// The page of the overlay windows: the floating button in `float`, the
// island bar in `island`, nothing elsewhere (the start-up work still runs).
import { useEffect } from "preact/hooks";
import { startRecordingPruning } from "../../calls/keepRecordings";
import { FloatButton } from "../float/FloatButton";
import { IslandBar } from "../island/IslandBar";
import type { OverlayView } from "../route";
import { useOverlayHost } from "./overlayHost";

export function OverlayHost({ view }: { view: OverlayView }) {
  const s = useOverlayHost(view === "none" ? "main" : view);
  // The floating button's window lives as long as the program.
  useEffect(() => (view === "float" ? startRecordingPruning() : undefined), [view]);
  if (view === "float")
    return (
      <div style={{ height: "100%", userSelect: "none" }}>
        <FloatButton
          isRecording={s.isRecording}
          isTranscribing={s.isTranscribing}
          hasError={s.hasError}
          mode={s.appMode}
          micWarning={s.micWarning}
          isLoggedIn={s.isLoggedIn}
        />
      </div>
    );
  if (view === "island")
    return (
      <div style={{ height: "100%", userSelect: "none", background: "transparent" }}>
        <IslandBar recording={s.isRecording} transcribing={s.isTranscribing} error={s.hasError} mode={s.appMode} />
      </div>
    );
  return null;
}
