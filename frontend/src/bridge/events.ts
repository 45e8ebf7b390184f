// Subscribing to a back-end or page event from a view: subscribe on mount,
// release on unmount. The subscription completes asynchronously, so a
// release that comes first is carried out as soon as it exists.
import { useEffect, useRef } from "preact/hooks";
import { listen, type EventName, type Events } from "./host";

// `replayed` is true when the payload is the latest state of a lasting event
// that was sent before this subscription began.
export function subscribe<K extends EventName>(event: K, handler: (payload: Events[K], replayed: boolean) => void): () => void {
  let released = false;
  let unlisten: (() => void) | null = null;
  listen(event, (e) => {
    if (!released) handler(e.payload, e.replayed === true);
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
export function useEvent<K extends EventName>(event: K, handler: (payload: Events[K], replayed: boolean) => void): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => subscribe(event, (p, replayed) => current.current(p, replayed)), [event]);
}
