// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeHost, type FakeHost } from "../../testing/fakeHost";
import { mountPoint, unmount } from "../../testing/dom";
import { DashboardShell } from "./DashboardShell";
import { placeFromAddress, placeFromNavigate } from "./navigation";
import { ACCOUNT_KEY, bulletBody, checkSignIn, DISMISSED_KEY, dismissAnnouncement, isLongBody } from "./shellState";

describe("which page shows", () => {
  it.each([
    ["", { page: "home", call: null }],
    ["?view=dashboard&page=history", { page: "history", call: null }],
    ["?page=calls&call=abc", { page: "calls", call: "abc" }],
    ["?page=notes", { page: "home", call: null }],
    ["?page=calls&call=", { page: "calls", call: null }],
  ])("address %j → %j", (search, place) => {
    expect(placeFromAddress(search)).toEqual(place);
  });
  it.each([
    ["history", { page: "history", call: null }],
    ["calls:abc", { page: "calls", call: "abc" }],
    ["calls:", { page: "calls", call: null }],
    ["calls:a:b", { page: "calls", call: "a:b" }],
    ["notes", null],
    ["", null],
    [42, null],
  ])("navigate %j → %j", (payload, place) => {
    expect(placeFromNavigate(payload)).toEqual(place);
  });
});

describe("the sign-in check", () => {
  const user = { email: "a@b.c", display_name: "A" };
  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>, unknown, boolean]>([
    ["no marker", { has_auth_token_marker: () => false }, { state: "signed-out" }, false],
    ["no token", { has_auth_token_marker: () => true, get_auth_token: () => null }, { state: "signed-out" }, false],
    ["a record", { has_auth_token_marker: () => true, get_auth_token: () => "t", get_user_info: () => user }, { state: "signed-in", user, offline: false }, false],
    [
      "a 401 signs out and logs out",
      { has_auth_token_marker: () => true, get_auth_token: () => "t", get_user_info: () => { throw failure("signed_out", "API returned status 401"); }, logout: () => { throw "already"; } },
      { state: "signed-out" },
      true,
    ],
    [
      "any other failure of the record is offline",
      { has_auth_token_marker: () => true, get_auth_token: () => "t", get_user_info: () => { throw failure("network", "no network"); } },
      { state: "signed-in", user: null, offline: true },
      false,
    ],
    ["a failing marker", { has_auth_token_marker: () => { throw "broken"; } }, { state: "signed-out" }, false],
  ])("%s", async (_, handlers, state, loggedOut) => {
    const host = installFakeHost(handlers);
    expect(await checkSignIn()).toEqual(state);
    expect(host.namesCalled().includes("logout")).toBe(loggedOut);
  });
});

describe("announcements", () => {
  beforeEach(() => localStorage.clear());
  it("dismissing 51 keeps the 50 most recent, newest first, without repeats", () => {
    for (let i = 1; i <= 51; i++) dismissAnnouncement(`a${i}`);
    dismissAnnouncement("a30");
    const kept = JSON.parse(localStorage.getItem(DISMISSED_KEY)!);
    expect([kept.length, kept[0], kept[1], kept.at(-1), kept.filter((x: string) => x === "a30").length]).toEqual([50, "a30", "a51", "a2", 1]);
  });
  it.each([
    ["x".repeat(221), true],
    ["x".repeat(220), false],
    [["a", "b", "c"].join("\n"), false],
    [["a", "b", "c", "d"].join("\n"), true],
    [["x".repeat(73), "x".repeat(73), "x".repeat(72)].join("\n"), false],
  ])("body %#: long %s", (body, long) => {
    expect(isLongBody(body)).toBe(long);
  });
  it("a hyphen or star and a space at a line's start becomes a bullet", () => {
    expect(bulletBody("- one\n  * two\nthree - four\n-five")).toBe("• one\n• two\nthree - four\n-five");
  });
});

describe("the shell", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let update: Record<string, unknown> | null;
  const signedIn = {
    platform_info: () => ({ os: "linux" }),
    has_auth_token_marker: () => true,
    get_auth_token: () => "t",
    get_user_info: () => ({ email: "jane.doe42@example.com", display_name: "" }),
    list_announcements: () => [],
    report_client_error_cmd: () => null,
    get_settings_cmd: () => ({ api_url: "" }),
  };
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
    });
  const mount = async (handlers: Record<string, (a: Record<string, unknown>) => unknown> = signedIn, search = "?view=dashboard") => {
    window.history.replaceState(null, "", `/index.html${search}`);
    host = installFakeHost(handlers, { "updater:check": () => update, "updater:download_and_install": () => { throw "no space"; } });
    await act(() => render(<DashboardShell />, root));
    await settle();
  };
  const text = () => root.textContent ?? "";

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", vi.fn(() => new Promise(() => {})));
    update = null;
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("a mandatory update shows the update-required screen even signed out, without the rail", async () => {
    update = { rid: 1, version: "2.13.0", rawJson: { mandatory: true } };
    await mount({ ...signedIn, has_auth_token_marker: () => false });
    expect(text()).toContain("Update required");
    expect(text()).toContain("Talvoruna 2.13.0 fixes problems in the version you're running. Dictation is paused until you update. It takes about a minute.");
    expect(root.querySelector(".dv2-nav")).toBeNull();
    await act(() => (root.querySelector(".btn-primary") as HTMLButtonElement).click());
    await settle();
    expect(text()).toContain("The update couldn't be installed. Download it from talvoruna.com");
    expect(host.calls.filter((c) => c.name === "report_client_error_cmd").map((c) => c.args.message)).toEqual(["Update install failed: no space"]);
  });

  it("an update with mandatory other than true is a banner; Later hides it for the life of the view", async () => {
    update = { rid: 1, version: "2.13.0", rawJson: { mandatory: "true" } };
    await mount();
    expect(text()).toContain("Talvoruna 2.13.0 is available.");
    const later = Array.from(root.querySelectorAll("button")).find((b) => b.textContent === "Later")!;
    await act(() => later.click());
    host.fire("update-available", { version: "2.13.0", mandatory: false });
    await settle();
    expect(text()).not.toContain("is available.");
  });

  it("the account last seen shows the rail while the record is read; the record's answer replaces it and is kept", async () => {
    localStorage.clear();
    localStorage.setItem(ACCOUNT_KEY, JSON.stringify({ email: "old@example.com", display_name: "Old Name" }));
    let answer: (v: unknown) => void = () => {};
    await mount({ ...signedIn, get_user_info: () => new Promise((r) => (answer = r)) });
    expect(text()).toContain("Old Name");
    await act(() => answer({ email: "new@example.com", display_name: "New Name" }));
    await settle();
    expect(text()).toContain("New Name");
    expect(JSON.parse(localStorage.getItem(ACCOUNT_KEY)!)).toEqual({ email: "new@example.com", display_name: "New Name" });
  });

  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>]>([
    ["no marker", { has_auth_token_marker: () => false }],
    ["no token", { get_auth_token: () => null }],
    ["a 401", { get_user_info: () => { throw failure("signed_out", "API returned status 401"); }, logout: () => null }],
  ])("the account last seen is not shown and is forgotten: %s", async (_, handlers) => {
    localStorage.clear();
    localStorage.setItem(ACCOUNT_KEY, JSON.stringify({ email: "old@example.com", display_name: "Old Name" }));
    await mount({ ...signedIn, ...handlers });
    expect(text()).toContain("Sign in to Talvoruna");
    expect(text()).not.toContain("Old Name");
    expect(localStorage.getItem(ACCOUNT_KEY)).toBeNull();
  });

  it("with no account seen before, the rail shows at once and the name once the record comes", async () => {
    localStorage.clear();
    let answer: (v: unknown) => void = () => {};
    await mount({ ...signedIn, get_user_info: () => new Promise((r) => (answer = r)) });
    expect(root.querySelector(".dv2-profile")!.textContent).toContain("Your account");
    await act(() => answer({ email: "jane@example.com", display_name: "Jane" }));
    await settle();
    expect(text()).toContain("Jane");
  });

  it("signed out, the view offers the browser sign-in and shows when opening it fails", async () => {
    await mount({ ...signedIn, has_auth_token_marker: () => false, begin_sign_in: () => "https://talvoruna.com/auth/desktop-callback?nonce=1" });
    expect(text()).toContain("Your history, journal and calls are here once you're signed in.");
    await act(() => (root.querySelector(".btn-primary") as HTMLButtonElement).click());
    await settle();
    expect(text()).toContain("Couldn't open your browser: opener:open_url is not available");
    expect(text()).toContain("Sign in with your browser");
  });

  it("follows navigate events and the dock; an unknown page changes nothing; a new call id makes the calls page anew", async () => {
    await mount(signedIn, "?view=dashboard&page=calls&call=abc");
    const main = () => root.querySelector("main")!;
    expect(main().getAttribute("aria-label")).toBe("calls");
    const before = main().querySelector(".dv2-page");
    host.fire("dashboard-navigate", "calls:xyz");
    await settle();
    expect(main().querySelector(".dv2-page")).not.toBe(before);
    host.fire("dashboard-navigate", "notes");
    await settle();
    expect(main().getAttribute("aria-label")).toBe("calls");
    host.fire("dashboard-navigate", "history");
    host.fire("dock-layout", "pill");
    await settle();
    expect([main().getAttribute("aria-label"), root.querySelector(".dv2")!.className]).toEqual(["history", "dv2 docked pill"]);
    expect(root.querySelector('[aria-current="page"]')!.textContent).toBe("History");
  });

  it.each([
    // The base full bar, one with a notice line, one with strips as well.
    [{ layout: "full", height: 108 }, "dv2 docked full", "136px"],
    [{ layout: "full", height: 164 }, "dv2 docked full", "192px"],
    [{ layout: "full", height: 256 }, "dv2 docked full", "284px"],
    // The pill's room is the stylesheet's; undocked there is none.
    [{ layout: "pill", height: 38 }, "dv2 docked pill", ""],
    [{ layout: "none", height: 0 }, "dv2", ""],
    // A bare layout counts as the base full bar.
    ["full", "dv2 docked full", "136px"],
  ])("docked as %j the page starts below the bar as tall as it stands", async (report, className, padding) => {
    await mount();
    host.fire("dock-layout", report as never);
    await settle();
    const main = root.querySelector<HTMLElement>("main")!;
    expect([root.querySelector(".dv2")!.className, main.style.paddingTop]).toEqual([className, padding]);
  });

  it("the first undismissed announcement shows; closing it brings the next and is kept", async () => {
    localStorage.clear();
    const list = [
      { id: "n1", kind: "heads_up", title: "Maintenance", body: "x".repeat(221), link_url: null, link_label: null },
      { id: "n2", kind: "other", title: "Second", body: "short", link_url: "https://talvoruna.com/new", link_label: "Read it" },
    ];
    await mount({ ...signedIn, list_announcements: () => list });
    const banner = () => root.querySelector(".dv2-announce");
    await settle();
    expect([banner()!.getAttribute("aria-label"), banner()!.className, banner()!.textContent]).toEqual([
      "Heads-up",
      "dv2-announce heads-up",
      "Heads-upMaintenance" + "x".repeat(221) + "Show more",
    ]);
    await act(() => (root.querySelector('[aria-label="Close"]') as HTMLButtonElement).click());
    expect([banner()!.getAttribute("aria-label"), banner()!.textContent]).toEqual([null, "SecondshortRead it"]);
    expect(JSON.parse(localStorage.getItem(DISMISSED_KEY)!)).toEqual(["n1"]);
    // Every 30 minutes the list is asked again.
    const asked = () => host.namesCalled().filter((n) => n === "list_announcements").length;
    const first = asked();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30 * 60 * 1000);
    });
    expect(asked()).toBe(first + 1);
  });

  it("the rail names the account from its e-mail when it has no display name", async () => {
    await mount();
    const profile = root.querySelector(".dv2-profile")!;
    expect([profile.querySelector(".dv2-avatar")!.textContent, profile.textContent]).toEqual(["JD", "JDJane Doe"]);
  });

  it("offline, the rail shows the fallback name; a later 401 signs out", async () => {
    let answer: () => unknown = () => {
      throw failure("network", "offline");
    };
    await mount({ ...signedIn, get_user_info: () => answer(), logout: () => null });
    expect(root.querySelector(".dv2-profile")!.textContent).toBe("?Your account");
    answer = () => {
      throw failure("signed_out", "API returned status 401");
    };
    host.fire("auth-token-received", "t");
    await settle();
    expect(text()).toContain("Sign in to Talvoruna");
  });
});
