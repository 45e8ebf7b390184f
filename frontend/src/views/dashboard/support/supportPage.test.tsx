// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPlatformForTests } from "../../../bridge/platform";
import { formatLocale } from "../../../calls/format";
import { installFakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import { SupportPage } from "./SupportPage";

type Reply = { status: number; body?: unknown };

describe("the support page", () => {
  let root: HTMLElement;
  let posted: { subject: string; message: string }[];
  let listReply: Reply;
  let postReply: Reply;
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    });
  const mount = async () => {
    await act(() => render(<SupportPage email="ada@example.test" />, root));
    await settle();
  };
  const textarea = () => root.querySelector<HTMLTextAreaElement>("#sup-message")!;
  const submit = () => root.querySelector<HTMLButtonElement>("button[type=submit]")!;
  const type = async (value: string) => {
    await act(() => {
      textarea().value = value;
      textarea().dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const send = async () => {
    await act(() => void root.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
  };

  beforeEach(() => {
    formatLocale.value = "en-US";
    resetPlatformForTests();
    posted = [];
    listReply = { status: 200, body: { data: [] } };
    postReply = { status: 200 };
    installFakeHost(
      { get_auth_token: () => "tok", get_settings_cmd: () => ({ api_url: "" }), platform_info: () => ({ os: "linux" }) },
      { "app:version": () => "1.4.0" },
    );
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        if (init.method === "GET") return new Response(JSON.stringify(listReply.body ?? null), { status: listReply.status });
        const body = JSON.parse(String(init.body));
        posted.push(body);
        const created = { id: `r${posted.length}`, ...body, status: "open", created_at: "2026-03-01T10:00:00" };
        return new Response(postReply.body === "" ? null : JSON.stringify(postReply.body ?? created), { status: postReply.status });
      }),
    );
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    vi.unstubAllGlobals();
    formatLocale.value = undefined;
  });

  it("sends the subject and the message with the system text, then shows the sent state and lists the request", async () => {
    await mount();
    expect(root.textContent).toContain("Talvoruna 1.4.0 · Linux");
    expect(root.textContent).toContain("Nothing sent yet");
    expect(submit().disabled).toBe(true);
    await type("  Hello\n\nmore");
    expect(submit().disabled).toBe(false);
    await send();
    expect(posted).toEqual([{ subject: "Bug: Hello", message: "Hello\n\nmore\n\n—\nSent from: Talvoruna 1.4.0 · Linux" }]);
    expect(root.textContent).toContain("Thanks — we'll reply to your email.");
    expect(root.textContent).toContain("We got “Bug: Hello”. Our reply goes to ada@example.test.");
    expect(root.querySelector(".dv2-support-request summary")!.textContent).toBe("Bug: HelloMar 1, 2026Received");
    await act(() => (Array.from(root.querySelectorAll("button")).find((b) => b.textContent === "Send another message") as HTMLButtonElement).click());
    expect(textarea().value).toBe("");
  });

  it("keeps the message and shows the sentence of a 429", async () => {
    postReply = { status: 429, body: { error: "slow down" } };
    await mount();
    await type("Billing question");
    await send();
    expect(root.querySelector(".dv2-note.error")!.textContent).toContain("You've sent several messages in a short time. Wait a minute and try again, or email");
    expect(textarea().value).toBe("Billing question");
    expect(root.textContent).not.toContain("Thanks — we'll reply");
  });

  it("shows the counter near the limit and refuses a message over it", async () => {
    await mount();
    await type("a".repeat(4400));
    expect(root.querySelector("#sup-count")).toBeNull();
    await type("a".repeat(4850));
    expect(root.querySelector("#sup-count")!.textContent).toBe("50 characters over the limit. Shorten it, or email us instead.");
    expect(textarea().getAttribute("aria-invalid")).toBe("true");
    expect(submit().disabled).toBe(true);
    await send();
    expect(posted).toEqual([]);
  });

  it("a malformed list element is skipped and an empty reply to the send still shows what went", async () => {
    listReply = { status: 200, body: [null, { id: "a", subject: "Old one", message: "m", status: "Closed", created_at: "2026-02-01T10:00:00+02:00" }] };
    postReply = { status: 204, body: "" };
    await mount();
    expect(Array.from(root.querySelectorAll(".dv2-support-request summary")).map((s) => s.textContent)).toEqual(["Old oneFeb 1, 2026Resolved"]);
    await type("Feature idea please");
    await send();
    expect(root.textContent).toContain("We got “Bug: Feature idea please”.");
    expect(root.querySelectorAll(".dv2-support-request")).toHaveLength(2);
  });

  it("after a failed list, a request sent is still listed below the note", async () => {
    listReply = { status: 500 };
    await mount();
    expect(root.textContent).toContain("Couldn't load your earlier requests. Open Help & support again to retry.");
    expect(root.textContent).not.toContain("Nothing sent yet");
    await type("Crash on start");
    await send();
    expect(root.querySelectorAll(".dv2-support-request")).toHaveLength(1);
    expect(root.textContent).toContain("Couldn't load your earlier requests.");
  });
});
