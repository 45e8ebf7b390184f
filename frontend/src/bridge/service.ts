// Requests the pages send to the service themselves. The base address is the
// `api_url` setting (or the production base when it is empty); the sign-in
// token travels only to the program's own two service bases, and only over
// https, or plain http to loopback when the build's staging base is itself
// such a test address.
import { failureText } from "./failures";
import { invoke } from "./host";

export const PRODUCTION_API_BASE = __TVR_PRODUCTION_API_BASE__;
export const STAGING_API_BASE = __TVR_STAGING_API_BASE__;
export const SITE_BASE = __TVR_SITE_BASE__;

export const SERVICE_TIMEOUT_MS = 20_000;
export const TIMEOUT_TEXT = "Talvoruna didn't answer within 20 seconds. Check your connection and try again.";

export interface ServiceBases {
  production: string;
  staging: string;
}
const BUILD_BASES: ServiceBases = { production: PRODUCTION_API_BASE, staging: STAGING_API_BASE };

export const trimBase = (url: string) => url.replace(/\/+$/, "");

// An address of the web site ("/dashboard/settings" → its full address).
export const siteAddress = (path: string) => trimBase(SITE_BASE) + path;

export function serviceBase(apiUrl: unknown): string {
  const base = typeof apiUrl === "string" ? trimBase(apiUrl.trim()) : "";
  return base === "" ? trimBase(PRODUCTION_API_BASE) : base;
}

function isLoopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, "").toLowerCase();
  return h === "localhost" || h === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

function secureOrLoopback(url: string, allowLoopbackHttp: boolean): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "https:" || (allowLoopbackHttp && u.protocol === "http:" && isLoopback(u.hostname));
  } catch {
    return false;
  }
}

// Whether the token may go to this base.
export function tokenAllowedFor(base: string, bases: ServiceBases = BUILD_BASES): boolean {
  const b = trimBase(base);
  const loopbackTestBuild = secureOrLoopback(bases.staging, true) && new URL(bases.staging).protocol === "http:";
  return [bases.production, bases.staging].some(
    (trusted) => trimBase(trusted) === b && secureOrLoopback(trusted, loopbackTestBuild),
  );
}

export function authHeaders(base: string, token: unknown, bases: ServiceBases = BUILD_BASES): Record<string, string> {
  return typeof token === "string" && token !== "" && tokenAllowedFor(base, bases)
    ? { Authorization: `Bearer ${token}` }
    : {};
}

// A fetch that is aborted after the page's time limit; the abort rejects
// with `onTimeout()`, a network failure with its own error.
async function timedFetch(url: string, init: RequestInit, onTimeout: () => unknown): Promise<Response> {
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, SERVICE_TIMEOUT_MS);
  try {
    return await fetch(url, { ...init, signal: abort.signal });
  } catch (e) {
    throw timedOut ? onTimeout() : e;
  } finally {
    clearTimeout(timer);
  }
}

const unwrap = (body: unknown) =>
  body && typeof body === "object" && !Array.isArray(body) && "data" in body ? (body as { data: unknown }).data : body;

const firstText = (...values: unknown[]) => values.find((v) => typeof v === "string" && v !== "") as string | undefined;

// POST to the agents endpoints. Fails with the service's own message, its
// `detail`, or "API error {status}"; with a failure of the token or settings
// command or of the network as that error; after 20 s with TIMEOUT_TEXT.
export async function postService<T = unknown>(path: string, body: unknown): Promise<T> {
  const read = async () => ({ token: await invoke("get_auth_token"), settings: await invoke("get_settings_cmd") });
  const { token, settings } = await read().catch((e) => {
    throw failureText(e);
  });
  const base = serviceBase(settings?.api_url);
  let reply: Response;
  try {
    reply = await timedFetch(
      base + path,
      {
        method: "POST",
        headers: { "Content-Type": "application/json", ...authHeaders(base, token) },
        body: JSON.stringify(body),
      },
      () => TIMEOUT_TEXT,
    );
  } catch (e) {
    throw failureText(e);
  }
  if (reply.status < 200 || reply.status > 299) {
    let parsed: unknown;
    try {
      parsed = await reply.json();
    } catch {
      parsed = { error: { message: reply.statusText } };
    }
    const p = (parsed && typeof parsed === "object" ? parsed : {}) as { error?: { message?: unknown }; detail?: unknown };
    throw firstText(p.error?.message, p.detail) ?? `API error ${reply.status}`;
  }
  return unwrap(await reply.json()) as T;
}

// The failure of a journal, share or support request: its HTTP status, 0
// when no answer came (network failure or the 20 s abort).
export class ServiceStatusError extends Error {
  constructor(
    readonly status: number,
    message = `service request failed (${status})`,
  ) {
    super(message);
  }
}

export interface ServiceRequest {
  method: "GET" | "POST" | "PUT" | "DELETE";
  path: string;
  body?: unknown;
  // Builds the failure from the status (each caller names its own).
  error?: (status: number) => Error;
}

// The settings that cannot be read count as the production base here, and a
// token that cannot be read as none: the caller's failure is the status.
export async function requestService<T = unknown>(req: ServiceRequest): Promise<T> {
  const fail = req.error ?? ((s: number) => new ServiceStatusError(s));
  const token = await invoke("get_auth_token").catch(() => null);
  const settings = await invoke("get_settings_cmd").catch(() => null);
  const base = serviceBase(settings?.api_url);
  const headers: Record<string, string> = authHeaders(base, token);
  if (req.body !== undefined) headers["Content-Type"] = "application/json";
  let reply: Response;
  try {
    reply = await timedFetch(
      base + req.path,
      { method: req.method, headers, body: req.body === undefined ? undefined : JSON.stringify(req.body) },
      () => fail(0),
    );
  } catch (e) {
    throw e instanceof Error && "status" in e ? e : fail(0);
  }
  if (reply.status < 200 || reply.status > 299) throw fail(reply.status);
  let parsed: unknown = null;
  try {
    parsed = await reply.json();
  } catch {
    parsed = null;
  }
  return unwrap(parsed) as T;
}

export interface AgentRoute {
  action: string;
  question?: string;
  agent_slug?: string;
}
export interface AgentRun {
  text: string;
  output_type?: string;
}
export interface HistoryTurn {
  role: string;
  content: string;
}

export const routeAgent = (message: string, context: unknown) =>
  postService<AgentRoute>("/api/agents/route", { message, context });
export const runAgent = (slug: string, message: string, context: unknown, history: HistoryTurn[] = []) =>
  postService<AgentRun>("/api/agents/run", { agent_slug: slug, message, context, history });
export const askAgent = (
  transcript: string,
  screenshot: string | null,
  app: string | null,
  history: HistoryTurn[] = [],
) =>
  postService<{ answer: string }>("/api/agents/ask", {
    transcript,
    screenshot_b64: screenshot,
    active_app: app,
    history,
  });
