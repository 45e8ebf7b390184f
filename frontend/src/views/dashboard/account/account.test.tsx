// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { siteAddress } from "../../../bridge/service";
import { formatLocale } from "../../../calls/format";
import { installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import { callTile, dictationTile, monthCounts, profileInitials, shownName } from "./account";
import { AccountPage } from "./AccountPage";

const secs = (d: Date) => String(Math.floor(d.getTime() / 1000));
const call = (started: Date, minutes: number) => ({ started_at_ms: started.getTime(), duration_secs: minutes * 60 });

beforeEach(() => {
  formatLocale.value = "en-US";
});
afterEach(() => {
  formatLocale.value = undefined;
});

describe("this month's counts", () => {
  const midnight = new Date(2026, 2, 1, 0, 0).getTime();
  it.each([
    ["the evening before the first", new Date(2026, 1, 28, 21, 30), 0],
    ["the first at 00:00", new Date(2026, 2, 1, 0, 0), 1],
    ["a minute before midnight", new Date(2026, 1, 28, 23, 59), 0],
  ])("a dictation of %s at midnight of the first", (_, when, n) => {
    expect(monthCounts([{ timestamp: secs(when) }], [], midnight).dictations).toBe(n);
  });
  it("counts a history entry whose time cannot be read as never this month", () => {
    expect(monthCounts([{ timestamp: "not a time" }, { timestamp: "" }], [], midnight).dictations).toBe(0);
  });
  it.each<[string, { timestamp: string }[], ReturnType<typeof call>[], string, string]>([
    ["one dictation, no call", [{ timestamp: secs(new Date(2026, 2, 3)) }], [], "1 dictation", "0 calls"],
    [
      "three calls of 20, 30 and 40 min",
      [],
      [call(new Date(2026, 2, 2), 20), call(new Date(2026, 2, 4), 30), call(new Date(2026, 2, 5), 40)],
      "0 dictations",
      "3 calls · 1 h 30 min",
    ],
    ["a call of last month left out", [], [call(new Date(2026, 1, 27), 50), call(new Date(2026, 2, 2), 5)], "0 dictations", "1 call · 5 min"],
  ])("%s", (_, history, rows, first, second) => {
    const c = monthCounts(history, rows, new Date(2026, 2, 10).getTime());
    expect([dictationTile(c), callTile(c)]).toEqual([first, second]);
  });
});

describe("the profile", () => {
  it.each([
    [null, "YA", "Your account"],
    [{ email: "", display_name: "  " }, "YA", "Your account"],
    [{ email: "ada.lovelace@example.test", display_name: null }, "AL", "Ada Lovelace"],
    [{ email: "ada@example.test", display_name: "  Grace Hopper " }, "GH", "Grace Hopper"],
  ])("%j → %s, %s", (user, initials, name) => {
    expect(profileInitials(user)).toBe(initials);
    expect(shownName(user)).toBe(name);
  });
});

describe("the account page", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let signedOut: number;
  let logoutFails: boolean;
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    });
  const button = (label: string) => Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label) as HTMLButtonElement | undefined;
  const click = async (label: string) => {
    await act(() => button(label)!.click());
    await settle();
  };
  const opened = () => host.ops.filter((o) => o.name === "opener:open_url").map((o) => o.args.url);
  const mount = async (user: Parameters<typeof AccountPage>[0]["user"]) => {
    await act(() => render(<AccountPage user={user} onSignedOut={() => signedOut++} />, root));
    await settle();
  };

  beforeEach(() => {
    signedOut = 0;
    logoutFails = false;
    const now = Date.now();
    host = installFakeHost(
      {
        get_history_cmd: () => [{ id: "h1", timestamp: String(Math.floor(now / 1000)), text: "hi", duration_secs: 2, language: "en" }],
        list_recordings: () => [{ id: "c1", started_at_ms: now, duration_secs: 1800 }],
        list_session_records: () => [],
        logout: () => {
          if (logoutFails) throw "the keyring is locked";
          return null;
        },
      },
      { "app:version": () => "1.4.0", "opener:open_url": () => null },
    );
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
  });

  it("offline, without an account record, shows the fallbacks and the counts", async () => {
    await mount(null);
    expect(root.querySelector(".dv2-account-avatar")!.textContent).toBe("YA");
    expect(root.textContent).toContain("Your account");
    expect(root.textContent).toContain("Email unavailable offline");
    expect(root.textContent).toContain("Talvoruna 1.4.0");
    expect(Array.from(root.querySelectorAll(".dv2-account-tile-value")).map((t) => t.textContent)).toEqual(["1 dictation", "1 call · 30 min"]);
  });

  it("signs out through the shell, and keeps the user signed in when that fails", async () => {
    await mount({ email: "ada@example.test" });
    logoutFails = true;
    await click("Sign out");
    expect(root.textContent).toContain("Couldn't sign out: the keyring is locked");
    expect(signedOut).toBe(0);
    expect(button("Sign out")!.disabled).toBe(false);
    logoutFails = false;
    await click("Sign out");
    expect(signedOut).toBe(1);
  });

  it("cancelling the deletion opens nothing; continuing opens the web site and ends confirming", async () => {
    await mount({ email: "ada@example.test" });
    await click("Delete…");
    expect(root.textContent).toContain("You'll finish on ");
    await click("Cancel");
    expect(button("Delete…")).toBeDefined();
    expect(opened()).toEqual([]);
    await click("Delete…");
    await click("Continue on the website");
    expect(opened()).toEqual([siteAddress("/dashboard/settings")]);
    expect(button("Delete…")).toBeDefined();
  });

  it("a failed update check shows its reason with the download link and reports it", async () => {
    await mount({ email: "ada@example.test" });
    await click("Check for updates");
    expect(root.textContent).toContain("Couldn't reach the update server. Check your connection and try again.");
    expect(button("Check for updates")!.disabled).toBe(false);
    expect(host.namesCalled()).toContain("report_client_error_cmd");
    const download = Array.from(root.querySelectorAll("button")).find((b) => b.textContent?.startsWith("Download it from "))!;
    await act(() => download.click());
    await settle();
    expect(opened()).toEqual([siteAddress("/")]);
  });
});
