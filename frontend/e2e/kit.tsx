// A page of the shared components for the browser checks of the shared look
// (served by the Vite dev server; not part of the program's pages).
import "../src/ui/look.css";
import { render } from "preact";
import { useState } from "preact/hooks";
import { Button, Callout, StepDots, WallpaperRoot } from "../src/ui/components";
import { useReducedMotion } from "../src/ui/motion";

declare global {
  interface Window {
    setStep?: (n: number) => void;
  }
}

function Kit() {
  const [step, setStep] = useState(0);
  const reduce = useReducedMotion();
  window.setStep = setStep;
  return (
    <WallpaperRoot style={{ width: "600px", height: "400px" }}>
      <StepDots current={step} total={5} />
      <Callout>Press here</Callout>
      <span class="tvr-ring" style={{ display: "inline-block", width: "10px", height: "10px" }} />
      <span class="tvr-pulse-red" style={{ display: "inline-block", width: "10px", height: "10px" }} />
      <div class="tvr-fade-in">appears</div>
      <div class="tvr-fade">appears too</div>
      <span class="animate-spin" style={{ display: "inline-block", width: "10px", height: "10px" }} />
      <Button variant="primary">Continue</Button>
      <div id="motion" data-reduce={String(reduce)} />
    </WallpaperRoot>
  );
}

render(<Kit />, document.getElementById("root")!);
