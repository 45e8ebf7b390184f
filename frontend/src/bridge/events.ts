// Subscribing to a back-end or page event from a view: subscribe on mount,
// release on unmount. The subscription completes asynchronously, so a
// release that comes first is carried out as soon as it exists.
import { useEffect, useRef } from "preact/hooks";
import type { EventName } from "./commands";
import { listen } from "./host";

export function subscribe<T>(event: EventName, handler: (payload: T) => void): () => void {
  let released = false;
  let unlisten: (() => void) | null = null;
  listen<T>(event, (e) => {
    if (!released) handler(e.payload);
  }).then(
    (u) => {
      if (released) u();
      else unlisten = u;
    },
    () => {},
  );
  return () => {
    released = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

// The handler may change between renders; the subscription stays.
export function useEvent<T>(event: EventName, handler: (payload: T) => void): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => subscribe<T>(event, (p) => current.current(p)), [event]);
}
