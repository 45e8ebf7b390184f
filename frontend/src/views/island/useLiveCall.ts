import { useEffect, useRef, useState } from "preact/hooks";
import { LiveCallModel, type LiveCallState } from "../../calls/liveCall";

// One call model per page, created on mount and removed on unmount.
export function useLiveCall(): [LiveCallState, LiveCallModel] {
  const model = useRef<LiveCallModel | null>(null);
  if (!model.current) model.current = new LiveCallModel();
  const [state, setState] = useState(model.current.state);
  useEffect(() => {
    const m = model.current!;
    setState(m.state);
    const off = m.onChange(setState);
    return () => {
      off();
      m.close();
    };
  }, []);
  return [state, model.current];
}
