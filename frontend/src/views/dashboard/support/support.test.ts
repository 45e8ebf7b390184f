import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PRODUCTION_API_BASE } from "../../../bridge/service";
import { formatLocale } from "../../../calls/format";
import { installFakeHost } from "../../../testing/fakeHost";
import {
  canSend,
  counterText,
  isResolved,
  listSupportRequests,
  messageToSend,
  requestTime,
  sendFailureText,
  sendSupportRequest,
  SupportError,
  supportSubject,
  systemText,
} from "./support";

beforeEach(() => {
  formatLocale.value = "en-US";
});
afterEach(() => {
  formatLocale.value = undefined;
  vi.unstubAllGlobals();
});

describe("the subject", () => {
  const long = "x".repeat(78) + " yyyyyyyyyyyyyyyyyyyyy"; // 100 characters, a blank at 79
  it.each([
    ["Bug", "  Hello\n\nmore", "Bug: Hello"],
    ["Billing", "first\r\nsecond", "Billing: first"],
    ["Other", "  many \t  blanks   here ", "Other: many blanks here"],
    ["Bug", "a".repeat(100), `Bug: ${"a".repeat(79)}…`],
    ["Bug", long, `Bug: ${"x".repeat(78)}…`],
    ["Bug", "a".repeat(80), `Bug: ${"a".repeat(80)}`],
    ["Feature idea", "", "Feature idea: "],
  ])("%s with %j → %j", (topic, message, subject) => {
    expect(supportSubject(topic, message)).toBe(subject);
  });
  it("is never longer than 200 characters", () => {
    expect(supportSubject("t".repeat(195), "message")).toBe(`${"t".repeat(195)}: mes`);
  });
});

describe("the counter and whether the message can be sent", () => {
  it.each<[number, string | null, boolean, boolean]>([
    [4400, null, false, true],
    [4401, "399 characters left", false, true],
    [4800, "0 characters left", false, true],
    [4801, "1 characters over the limit. Shorten it, or email us instead.", true, false],
    [4850, "50 characters over the limit. Shorten it, or email us instead.", true, false],
    [6000, "1,200 characters over the limit. Shorten it, or email us instead.", true, false],
  ])("%i characters", (n, text, over, sendable) => {
    const c = counterText(n);
    expect(c?.text ?? null).toBe(text);
    if (c) expect(c.over).toBe(over);
    expect(canSend("a".repeat(n), false)).toBe(sendable);
  });
  it("refuses a blank message and one already being sent", () => {
    expect(canSend("  \n ", false)).toBe(false);
    expect(canSend("hi", true)).toBe(false);
  });
});

describe("the message sent", () => {
  it("carries the system text when asked, and is the trimmed message alone otherwise", () => {
    expect(messageToSend("  Hi there \n", true, "Talvoruna 1.2.3 · Linux")).toBe("Hi there\n\n—\nSent from: Talvoruna 1.2.3 · Linux");
    expect(messageToSend("  Hi  there \n", false, "Talvoruna 1.2.3 · Linux")).toBe("Hi  there");
  });
  it.each([
    ["1.2.3", "linux", "Talvoruna 1.2.3 · Linux"],
    ["", "linux", "Talvoruna desktop · Linux"],
    ["2.0.0", "macos", "Talvoruna 2.0.0 · macOS"],
  ])("system text for %j on %s", (version, os, text) => {
    expect(systemText(version, os)).toBe(text);
  });
});

describe("the failure text of a send", () => {
  const address = "help@example.test";
  it.each<[unknown, string]>([
    [new SupportError(0), "We couldn't reach Talvoruna. Check your connection and try again. Your message is still here."],
    [new Error("something else"), "We couldn't reach Talvoruna. Check your connection and try again. Your message is still here."],
    [new SupportError(401), "You're signed out. Sign in again from Account, then send it. Your message is still here."],
    [new SupportError(429), "You've sent several messages in a short time. Wait a minute and try again, or email help@example.test."],
    [new SupportError(422), "The message couldn't be accepted. Keep it under 4,800 characters and try again."],
    [new SupportError(400), "The message couldn't be accepted. Keep it under 4,800 characters and try again."],
    [new SupportError(500), "Something went wrong on our side. Try again in a minute, or email help@example.test."],
    [new SupportError(503), "Something went wrong on our side. Try again in a minute, or email help@example.test."],
    [new SupportError(404), "Your message didn't send. Try again, or email help@example.test."],
  ])("%o", (e, text) => {
    expect(sendFailureText(e, address)).toBe(text);
  });
  it("names its status", () => {
    expect(new SupportError(429).message).toBe("support request failed (429)");
  });
});

describe("a request's state and date", () => {
  it.each([
    ["Closed", true],
    ["RESOLVED", true],
    ["open", false],
    ["", false],
    [null, false],
  ])("status %j resolved: %s", (status, resolved) => {
    expect(isResolved(status)).toBe(resolved);
  });
  it.each([
    ["2026-03-01T10:00:00", Date.UTC(2026, 2, 1, 10)],
    ["2026-03-01T10:00:00Z", Date.UTC(2026, 2, 1, 10)],
    ["2026-03-01T10:00:00z", Date.UTC(2026, 2, 1, 10)],
    ["2026-03-01T10:00:00+02:00", Date.UTC(2026, 2, 1, 8)],
    ["2026-03-01T10:00:00-05:30", Date.UTC(2026, 2, 1, 15, 30)],
  ])("%s", (text, time) => {
    expect(requestTime(text)).toBe(time);
  });
});

describe("the support requests", () => {
  let sent: { url: string; init: RequestInit }[];
  const reply = (make: () => Response | Promise<Response>) => {
    sent = [];
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string, init: RequestInit) => {
        sent.push({ url, init });
        return Promise.resolve().then(make);
      }),
    );
  };

  it("lists with a GET and creates with a POST of subject and message, unwrapping data", async () => {
    installFakeHost({ get_auth_token: () => "tok", get_settings_cmd: () => ({ api_url: "" }) });
    reply(() => Response.json({ data: [{ id: "1", subject: "s", message: "m", status: "open", created_at: "2026-01-01T00:00:00" }] }));
    await expect(listSupportRequests()).resolves.toHaveLength(1);
    expect(sent[0].url).toBe(`${PRODUCTION_API_BASE}/api/support`);
    expect(sent[0].init.method).toBe("GET");
    expect(sent[0].init.body).toBeUndefined();
    expect((sent[0].init.headers as Record<string, string>).Authorization).toBe("Bearer tok");

    reply(() => Response.json({ id: "2", subject: "Bug: Hi", message: "Hi", status: "open", created_at: "" }));
    await expect(sendSupportRequest("Bug: Hi", "Hi")).resolves.toMatchObject({ id: "2" });
    expect(sent[0].init.method).toBe("POST");
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ subject: "Bug: Hi", message: "Hi" });
  });

  it("goes without the Authorization header when no token is stored", async () => {
    installFakeHost({ get_auth_token: () => null, get_settings_cmd: () => ({ api_url: "" }) });
    reply(() => new Response("", { status: 401 }));
    const failure = await sendSupportRequest("s", "m").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SupportError);
    expect((failure as SupportError).status).toBe(401);
    expect(sent[0].init.headers).not.toHaveProperty("Authorization");
  });

  it("fails with status 0 when no answer comes", async () => {
    installFakeHost({ get_auth_token: () => "tok", get_settings_cmd: () => ({ api_url: "" }) });
    reply(() => Promise.reject(new TypeError("network down")));
    const failure = await listSupportRequests().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SupportError);
    expect((failure as SupportError).status).toBe(0);
  });
});
