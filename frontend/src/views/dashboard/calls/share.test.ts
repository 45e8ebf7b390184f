// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { shareErrorText, ShareError } from "../../../calls/savedCalls";
import { installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { loadShare, shareRequest } from "./share";

// The ShareError a request fails with.
const failureOf = (p: Promise<unknown>): Promise<ShareError> =>
  p.then(
    () => {
      throw new Error("the request did not fail");
    },
    (e: ShareError) => e,
  );

describe("a share request", () => {
  let host: FakeHost;
  let token: string | null;
  let fetched: { url: string; init: RequestInit }[];
  let reply: () => Promise<Response>;
  const logged = () => host.calls.filter((c) => c.name === "app_log_cmd").map((c) => c.args.message);

  beforeEach(() => {
    token = "tok";
    fetched = [];
    reply = async () => new Response(JSON.stringify({ data: { url: "https://talvoruna.com/s/abc/", members: [] } }), { status: 200 });
    host = installFakeHost({
      get_auth_token: () => token,
      get_settings_cmd: () => ({ api_url: "https://api.talvoruna.com///" }),
      app_log_cmd: () => null,
    });
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        fetched.push({ url, init });
        return reply();
      }),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("goes to the record's share address with the token and no body, and gives the data", async () => {
    expect(await loadShare("rec/1?x")).toEqual({ url: "https://talvoruna.com/s/abc/", members: [] });
    expect(fetched.map((f) => [f.url, f.init.method, f.init.headers, f.init.body])).toEqual([
      [
        "https://api.talvoruna.com/api/interview/records/rec%2F1%3Fx/share",
        "GET",
        { "Content-Type": "application/json", Authorization: "Bearer tok" },
        undefined,
      ],
    ]);
    expect(logged()).toEqual(["[share] loaded (HTTP 200)"]);
  });

  it("without a token fails as signed out and sends nothing", async () => {
    token = null;
    const e = await failureOf(shareRequest("POST", "rec-1"));
    expect([e instanceof ShareError && e.status, fetched.length, logged()]).toEqual([401, 0, ["[share] created failed (HTTP 401)"]]);
    expect(shareErrorText(e, "create")).toBe("Couldn't create the link. You're signed out. Sign in again from Account, then try again.");
  });

  it("a token that cannot be read counts as none", async () => {
    host.handle("get_auth_token", () => {
      throw "no keyring";
    });
    const e = await failureOf(shareRequest("GET", "rec-1"));
    expect([e.status, fetched.length]).toEqual([401, 0]);
  });

  it.each([
    [404, "DELETE", "Couldn't stop sharing. This call is no longer on your account, so it can't be shared.", "[share] stopped failed (HTTP 404)"],
    [429, "POST", "Couldn't create the link. Too many tries in a short time. Wait a minute and try again.", "[share] created failed (HTTP 429)"],
    [503, "GET", "Couldn't check whether this call is shared. Something went wrong on our side. Try again in a minute.", "[share] loaded failed (HTTP 503)"],
    [418, "GET", "Couldn't check whether this call is shared. Try again.", "[share] loaded failed (HTTP 418)"],
  ] as const)("an answer of %s to %s reads %j", async (status, method, text, line) => {
    reply = async () => new Response("{}", { status });
    const e = await failureOf(shareRequest(method, "rec-1"));
    const action = method === "POST" ? "create" : method === "DELETE" ? "stop" : "load";
    expect([e.status, shareErrorText(e, action), logged()]).toEqual([status, text, [line]]);
  });

  it("a body that is not JSON, or has no data, gives null", async () => {
    reply = async () => new Response("not json", { status: 200 });
    expect(await shareRequest("DELETE", "rec-1")).toBe(null);
    reply = async () => new Response(JSON.stringify({ url: "x" }), { status: 201 });
    expect(await shareRequest("POST", "rec-1")).toBe(null);
    expect(logged()).toEqual(["[share] stopped (HTTP 200)", "[share] created (HTTP 201)"]);
  });

  it("a request that takes longer than 20 s fails as the service out of reach", async () => {
    vi.useFakeTimers();
    reply = () => new Promise<Response>(() => {});
    vi.mocked(fetch).mockImplementation(async (_url, init) => {
      fetched.push({ url: String(_url), init: init ?? {} });
      return new Promise<Response>((_, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    });
    const pending = failureOf(shareRequest("GET", "rec-1"));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(fetched.length).toBe(1);
    expect(fetched[0].init.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const e = await pending;
    expect([e.status, shareErrorText(e, "load")]).toEqual([0, "Couldn't check whether this call is shared. We couldn't reach Talvoruna. Check your connection and try again."]);
  });
});
