// How the pages read a failed command: it rejects with {code, message}; a
// page decides by the code (one of the generated ErrorCode names) and shows
// the message. Anything else that was thrown reads as code "failed".
import { ERROR_CODES, type ErrorCode } from "../generated/commands";

const isCode = (c: unknown): c is ErrorCode => typeof c === "string" && (ERROR_CODES as readonly string[]).includes(c);

export function failureCode(e: unknown): ErrorCode {
  if (e && typeof e === "object" && "code" in e && isCode((e as { code: unknown }).code)) return (e as { code: ErrorCode }).code;
  return "failed";
}

export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

// A host that does not have a command (or does not let this page use it)
// answers with one of these codes; the pages then offer what an older
// back-end can do instead.
export const isMissingCommand = (e: unknown) => {
  const code = failureCode(e);
  return code === "unknown_command" || code === "not_allowed";
};
