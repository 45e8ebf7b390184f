import "@fontsource-variable/geist";
import "./base.css";
import "./ui/look.css";
import { render } from "preact";
import { OverlayHost, Placeholder } from "./views/Placeholders";
import { overlayViewFor, rootViewFor, viewParam } from "./views/route";

const view = viewParam(window.location.search);
const root = rootViewFor(view);

render(
  root === "overlay" ? <OverlayHost view={overlayViewFor(view)} /> : <Placeholder name={root} />,
  document.getElementById("root")!,
);
