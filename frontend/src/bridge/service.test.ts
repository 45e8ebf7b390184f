import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import {
  askAgent,
  postService,
  PRODUCTION_API_BASE,
  requestService,
  runAgent,
  serviceBase,
  ServiceStatusError,
  STAGING_API_BASE,
  TIMEOUT_TEXT,
  tokenAllowedFor,
} from "./service";

type Sent = { url: string; init: RequestInit };
let sent: Sent[] = [];

function replyWith(make: () => Response | Promise<Response>) {
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      sent.push({ url, init });
      return Promise.resolve(make());
    }),
  );
}
const headers = (i = 0) => (sent[i].init.headers ?? {}) as Record<string, string>;
const host = (token: string | null, apiUrl = "") =>
  installFakeHost({ get_auth_token: () => token, get_settings_cmd: () => ({ api_url: apiUrl }) });

beforeEach(() => {
  sent = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("postService", () => {
  it("posts JSON to the production base with the bearer token and unwraps data", async () => {
    host("tok");
    replyWith(() => Response.json({ data: { text: "hi", output_type: "paste" } }));
    await expect(runAgent("writer", "say hi", { selected_text: "" })).resolves.toEqual({ text: "hi", output_type: "paste" });
    expect(sent[0].url).toBe(`${PRODUCTION_API_BASE}/api/agents/run`);
    expect(sent[0].init.method).toBe("POST");
    expect(headers()).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    expect(JSON.parse(String(sent[0].init.body))).toEqual({
      agent_slug: "writer",
      message: "say hi",
      context: { selected_text: "" },
      history: [],
    });
  });

  it("sends no Authorization header without a stored token", async () => {
    host(null);
    replyWith(() => Response.json({ data: { answer: "a" } }));
    await askAgent("t", null, null);
    expect(headers()).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ transcript: "t", screenshot_b64: null, active_app: null, history: [] });
  });

  it.each([
    ["https://api.elsewhere.example", "an https base that is not ours"],
    ["http://127.0.0.1:9/", "a loopback base in a build whose staging base is not loopback"],
    [`${PRODUCTION_API_BASE.replace("https:", "http:")}`, "our production host over plain http"],
  ])("never sends the token to %s (%s)", async (base) => {
    host("tok", base);
    replyWith(() => Response.json({ data: null }));
    await postService("/api/agents/route", {});
    expect(sent[0].url).toBe(`${base.replace(/\/+$/, "")}/api/agents/route`);
    expect(headers().Authorization).toBeUndefined();
  });

  it("sends the token to the staging base with trailing slashes removed", async () => {
    host("tok", `${STAGING_API_BASE}//`);
    replyWith(() => Response.json({ data: 1 }));
    await postService("/api/agents/route", {});
    expect(sent[0].url).toBe(`${STAGING_API_BASE}/api/agents/route`);
    expect(headers().Authorization).toBe("Bearer tok");
  });

  it.each([
    ["a 500 whose body is not JSON: the status text", () => new Response("<html>oops", { status: 500, statusText: "Internal Server Error" }), "Internal Server Error"],
    ["a 500 whose body is not JSON, without a status text", () => new Response("oops", { status: 500 }), "API error 500"],
    ["a 400 with only a detail", () => Response.json({ detail: "message is required" }, { status: 400 }), "message is required"],
    ["the error message before the detail", () => Response.json({ error: { message: "quota" }, detail: "d" }, { status: 429 }), "quota"],
    ["an empty message falls to the detail", () => Response.json({ error: { message: "" }, detail: "d" }, { status: 403 }), "d"],
    ["a JSON body with neither", () => Response.json([1, 2], { status: 502 }), "API error 502"],
  ])("%s", async (_, reply, text) => {
    host("tok");
    replyWith(reply);
    await expect(postService("/api/agents/ask", {})).rejects.toBe(text);
  });

  it("fails with the token or settings command's own error", async () => {
    installFakeHost({ get_auth_token: () => Promise.reject("Credential store locked") });
    replyWith(() => Response.json({}));
    await expect(postService("/x", {})).rejects.toBe("Credential store locked");
    expect(sent).toEqual([]);
  });

  it("fails with the network's error", async () => {
    host("tok");
    replyWith(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(postService("/x", {})).rejects.toBe("Failed to fetch");
  });

  it("gives up after 20 s with the time-out text", async () => {
    vi.useFakeTimers();
    host("tok");
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
      ),
    );
    const result = postService("/api/agents/route", {}).catch((e) => `rejected: ${e}`);
    await vi.advanceTimersByTimeAsync(19_999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe(`rejected: ${TIMEOUT_TEXT}`);
  });
});

describe("requests that fail with a status", () => {
  it("a reply outside 2xx fails with its status; no answer with 0", async () => {
    host("tok");
    replyWith(() => new Response("", { status: 404 }));
    await expect(requestService({ method: "DELETE", path: "/api/x" })).rejects.toMatchObject({ status: 404 });
    replyWith(() => Promise.reject(new TypeError("offline")));
    const e = (await requestService({ method: "GET", path: "/api/x" }).catch((x) => x)) as ServiceStatusError;
    expect(e).toBeInstanceOf(ServiceStatusError);
    expect(e.status).toBe(0);
  });

  it("an unreadable settings record counts as the production base, without a body no Content-Type", async () => {
    installFakeHost({ get_auth_token: () => "tok", get_settings_cmd: () => Promise.reject("broken") });
    replyWith(() => Response.json({ data: { pages: [] } }));
    await expect(requestService({ method: "GET", path: "/api/journal" })).resolves.toEqual({ pages: [] });
    expect(sent[0].url).toBe(`${PRODUCTION_API_BASE}/api/journal`);
    expect(headers()).toEqual({ Authorization: "Bearer tok" });
  });

  it("the 20 s abort counts as status 0", async () => {
    vi.useFakeTimers();
    host("tok");
    vi.stubGlobal(
      "fetch",
      vi.fn((_u: string, init: RequestInit) => new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted"))))),
    );
    const r = requestService({ method: "GET", path: "/api/support" }).then(
      () => null,
      (e: ServiceStatusError) => e,
    );
    await vi.advanceTimersByTimeAsync(20_000);
    expect((await r)?.status).toBe(0);
  });
});

describe("which bases get the token", () => {
  const release = { production: "https://api.talvoruna.com", staging: "https://staging-api.talvoruna.com" };
  const test = { production: "https://api.talvoruna.com", staging: "http://127.0.0.1:18790" };
  it.each([
    [release, "https://api.talvoruna.com", true],
    [release, "https://api.talvoruna.com/", true],
    [release, "https://staging-api.talvoruna.com", true],
    [release, "http://api.talvoruna.com", false],
    [release, "https://api.talvoruna.com.evil.example", false],
    [release, "http://127.0.0.1:18790", false],
    [test, "http://127.0.0.1:18790", true],
    [test, "http://127.0.0.1:18791", false],
    [test, "http://localhost:18790", false],
    [test, "https://api.talvoruna.com", true],
    [{ production: "https://api.talvoruna.com", staging: "http://staging.example" }, "http://staging.example", false],
  ])("%j: %s → %s", (bases, base, allowed) => {
    expect(tokenAllowedFor(base, bases)).toBe(allowed);
  });

  it.each([
    ["", PRODUCTION_API_BASE],
    ["  ", PRODUCTION_API_BASE],
    [undefined, PRODUCTION_API_BASE],
    ["https://x.example///", "https://x.example"],
  ])("the base of %j is %s", (apiUrl, base) => {
    expect(serviceBase(apiUrl)).toBe(base);
  });
});
