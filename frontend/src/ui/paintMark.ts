// The first frame of a window with its words on it, said once per page in
// the program's log with the wall-clock time it was painted: how long a
// window stays blank is then read from outside, beside the time the window
// was asked for. The second animation frame runs after the first one with
// the words has been painted.
import { appLog } from "../bridge/api";

const said = new Set<string>();

export function markTextPainted(what: string, frame: (f: () => void) => unknown = requestAnimationFrame): void {
  if (said.has(what)) return;
  said.add(what);
  frame(() =>
    frame(() => {
      const since = typeof performance === "undefined" ? 0 : Math.round(performance.now());
      appLog(`[page] ${what} text painted at ${Date.now()} (${since} ms after the page began)`);
    }),
  );
}
