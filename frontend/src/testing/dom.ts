// The element a test renders its page into, added to the document, and its
// removal with whatever was rendered in it once the test is over.
import { render } from "preact";

export function mountPoint(className?: string): HTMLElement {
  const root = document.createElement("div");
  if (className) root.className = className;
  document.body.appendChild(root);
  return root;
}

export function unmount(root: HTMLElement): void {
  render(null, root);
  root.remove();
}
