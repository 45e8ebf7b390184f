// The share link of a saved call, asked of the service by the page itself:
// whether it is shared, making the link, and ending it. A request without a
// sign-in token (or to a base the token may not go to) is never sent.
import { appLog } from "../../../bridge/api";
import { invoke } from "../../../bridge/host";
import { authHeaders, serviceBase } from "../../../bridge/service";
import { ShareError } from "../../../calls/savedCalls";

export const SHARE_TIMEOUT_MS = 20_000;

export interface ShareMember {
  name: string;
  first_opened_at: string;
}
export interface Share {
  url: string;
  members: ShareMember[];
}

export type ShareMethod = "GET" | "POST" | "DELETE";
export const SHARE_WORDS: Record<ShareMethod, string> = { GET: "loaded", POST: "created", DELETE: "stopped" };

export const sharePath = (recordId: string) => `/api/interview/records/${encodeURIComponent(recordId)}/share`;

export async function shareRequest(method: ShareMethod, recordId: string): Promise<unknown> {
  const word = SHARE_WORDS[method];
  const failed = (status: number) => {
    void appLog(`[share] ${word} failed (HTTP ${status})`);
    return new ShareError(status);
  };
  try {
    const [token, settings] = await Promise.all([
      invoke("get_auth_token").catch(() => null),
      invoke("get_settings_cmd"),
    ]);
    const base = serviceBase(settings?.api_url);
    const auth = authHeaders(base, token);
    if (!auth.Authorization) throw failed(401);
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), SHARE_TIMEOUT_MS);
    let reply: Response;
    try {
      reply = await fetch(base + sharePath(recordId), {
        method,
        headers: { "Content-Type": "application/json", ...auth },
        signal: abort.signal,
      });
    } catch {
      throw failed(0);
    } finally {
      clearTimeout(timer);
    }
    if (reply.status < 200 || reply.status > 299) throw failed(reply.status);
    let body: unknown = null;
    try {
      body = await reply.json();
    } catch {
      body = null;
    }
    void appLog(`[share] ${word} (HTTP ${reply.status})`);
    return body && typeof body === "object" && !Array.isArray(body) && "data" in body ? (body as { data: unknown }).data : null;
  } catch (e) {
    throw e instanceof ShareError ? e : failed(0);
  }
}

export function asShare(data: unknown): Share | null {
  if (!data || typeof data !== "object") return null;
  const d = data as { url?: unknown; members?: unknown };
  if (typeof d.url !== "string") return null;
  const members = (Array.isArray(d.members) ? d.members : [])
    .filter((m): m is { name?: unknown; first_opened_at?: unknown } => !!m && typeof m === "object")
    .map((m) => ({ name: String(m.name ?? ""), first_opened_at: String(m.first_opened_at ?? "") }));
  return { url: d.url, members };
}

export const loadShare = (id: string) => shareRequest("GET", id).then(asShare);
export const createShare = (id: string) => shareRequest("POST", id).then(asShare);
export const stopShare = (id: string) => shareRequest("DELETE", id).then(() => undefined);
