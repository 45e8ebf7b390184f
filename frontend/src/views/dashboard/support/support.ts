// The support page's rules: topics, the subject made from the message, the
// counter, the requests to the service and the sentence for each failure.
import { requestService, ServiceStatusError } from "../../../bridge/service";
import { formatLocale } from "../../../calls/format";
import { systemName } from "../../../bridge/platform";

export const TOPICS = ["Bug", "Billing", "Account", "Feature idea", "Other"] as const;
export type Topic = (typeof TOPICS)[number];

export const MESSAGE_LIMIT = 4800;
// The counter shows from this many characters on.
export const COUNTER_FROM = MESSAGE_LIMIT - 400;
const FIRST_LINE_LIMIT = 80;
const SUBJECT_LIMIT = 200;

export const SUPPORT_EMAIL = __TVR_SUPPORT_EMAIL__;

export interface SupportRequest {
  id: string;
  subject: string;
  message: string;
  status: string;
  created_at: string;
}

export class SupportError extends ServiceStatusError {
  constructor(status: number) {
    super(status, `support request failed (${status})`);
  }
}

const support = <T>(method: "GET" | "POST", body?: unknown) =>
  requestService<T>({ method, path: "/api/support", body, error: (s) => new SupportError(s) });

export const listSupportRequests = () => support<SupportRequest[]>("GET");
export const sendSupportRequest = (subject: string, message: string) =>
  support<SupportRequest>("POST", { subject, message });

export function supportSubject(topic: string, message: string): string {
  let first = message.trim().split(/\r?\n/, 1)[0].replace(/\s+/g, " ").trim();
  if (first.length > FIRST_LINE_LIMIT) first = first.slice(0, FIRST_LINE_LIMIT - 1).trimEnd() + "…";
  return `${topic}: ${first}`.slice(0, SUBJECT_LIMIT);
}

export const systemText = (version: string, os: string) =>
  `Talvoruna ${version || "desktop"} · ${systemName(os)}`;

export function messageToSend(message: string, includeSystem: boolean, system: string): string {
  const text = message.trim();
  return includeSystem ? `${text}\n\n—\nSent from: ${system}` : text;
}

export const canSend = (message: string, sending: boolean) =>
  message.trim() !== "" && message.length <= MESSAGE_LIMIT && !sending;

const grouped = (n: number) => n.toLocaleString(formatLocale.value);

// The counter under the message, or null while it is short.
export function counterText(length: number): { text: string; over: boolean } | null {
  if (length <= COUNTER_FROM) return null;
  if (length > MESSAGE_LIMIT)
    return { text: `${grouped(length - MESSAGE_LIMIT)} characters over the limit. Shorten it, or email us instead.`, over: true };
  return { text: `${grouped(MESSAGE_LIMIT - length)} characters left`, over: false };
}

export function sendFailureText(e: unknown, address: string = SUPPORT_EMAIL): string {
  const status = e instanceof SupportError ? e.status : 0;
  if (status === 0) return "We couldn't reach Talvoruna. Check your connection and try again. Your message is still here.";
  if (status === 401) return "You're signed out. Sign in again from Account, then send it. Your message is still here.";
  if (status === 429) return `You've sent several messages in a short time. Wait a minute and try again, or email ${address}.`;
  if (status === 422 || status === 400)
    return `The message couldn't be accepted. Keep it under ${grouped(MESSAGE_LIMIT)} characters and try again.`;
  if (status >= 500) return `Something went wrong on our side. Try again in a minute, or email ${address}.`;
  return `Your message didn't send. Try again, or email ${address}.`;
}

export const isResolved = (status: unknown) =>
  typeof status === "string" && ["resolved", "closed"].includes(status.toLowerCase());

// A date-time without a zone is UTC.
export function requestTime(createdAt: string): number {
  const zoned = /(?:[Zz]|[+-]\d{2}:\d{2})$/.test(createdAt);
  return Date.parse(zoned ? createdAt : `${createdAt}Z`);
}

export function requestDate(createdAt: string): string {
  const t = requestTime(createdAt);
  return Number.isNaN(t)
    ? createdAt
    : new Date(t).toLocaleDateString(formatLocale.value, { month: "short", day: "numeric", year: "numeric" });
}
