// How the pages read a failed command: the back-end answers with one
// sentence, which reaches the page as a string (anything else is made one).
export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

// A host that does not know a command answers with one of these words; the
// pages then offer what an older back-end can do instead.
const MISSING = /not found|unknown command|not allowed/i;
export const isMissingCommand = (e: unknown) => MISSING.test(failureText(e));
