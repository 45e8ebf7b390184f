// The support page and the account page in Debian's Chromium over the
// browser page host, against the program's settings, account and shell
// commands and the fake service (see tests/tools/dashboard_probe.cpp): a
// message reaches the fake with the subject made from its first line and
// the system line the program gives; a refusal for too many messages shows
// its sentence and keeps the message; the requests sent come back in the
// list; with the account record out of reach the account page shows the
// fallback name and its initials. Screenshots go to SHOTS_DIR, at 1100 x
// 760 and at the window's smallest size, 900 x 650.
// Usage: node e2e/account_support.mjs BASE TOKEN SHOTS_DIR
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { mkdirSync } from "node:fs";
import { dashboardAt, raw, shooter, SIGN_IN, until, waitText } from "./dashboard_kit.mjs";
import { openBrowser } from "./harness.mjs";

const [base, token, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const SIZE = { width: 1100, height: 760 };
const SMALLEST = { width: 900, height: 650 };
const { context, check, fail, finish } = await openBrowser({ viewport: SIZE });
const url = dashboardAt(base, token);
const shot = shooter({ check, shots });
const inner = (page, selector) => page.evaluate((s) => document.querySelector(s)?.innerText ?? null, selector);

try {
  const p = await context.newPage();
  await p.goto(url());
  await p.waitForSelector("main", { timeout: 15_000 }).catch(() => {});
  await raw(p, "save_auth_token", { token: SIGN_IN });
  const version = await p.evaluate(() => window.__TALVORUNA__.op("app:version")).catch(() => null);

  // A message under the default topic, its first line padded with blanks.
  await p.goto(url("&page=support"));
  check("with nothing sent the list says so", await waitText(p, "Nothing sent yet"), true);
  await until(p, async () => (await inner(p, ".dv2-support-system")) !== "Talvoruna desktop");
  const system = await inner(p, ".dv2-support-system");
  check("the system line names the program's version and the platform", system, `Talvoruna ${version} · Linux`);
  await p.fill("#sup-message", "  Hello\n\nmore");
  await shot(p, "support-form");
  await p.click("button[type=submit]");
  check("the sent state shows", await waitText(p, "Thanks — we'll reply to your email."), true);
  check("naming the subject and the reply address", await waitText(p, "We got “Bug: Hello”. Our reply goes to jane.doe42@example.com."), true);
  const sent = await raw(p, "support_requests");
  check("one request reached the fake", sent.length, 1);
  check("with the subject from the first line", sent[0]?.[0], "Bug: Hello");
  check("the trimmed message with the system line", sent[0]?.[1], `Hello\n\nmore\n\n—\nSent from: ${system}`);
  check("and the sign-in token", sent[0]?.[2], `Bearer ${SIGN_IN}`);
  check("the request heads the list as received", await inner(p, ".dv2-support-request summary"), "Bug: Hello\nMar 1, 2026\nReceived");
  await shot(p, "support-sent");

  // Too many messages: the service answers 429.
  await p.click("text=Send another message");
  await p.waitForSelector("#sup-message");
  await raw(p, "fail_next_support_request", { status: 429 });
  await p.selectOption("#sup-topic", "Billing");
  await p.fill("#sup-message", "Charged twice this month");
  await p.click("button[type=submit]");
  const address = await inner(p, ".dv2-support-address");
  const refused = `You've sent several messages in a short time. Wait a minute and try again, or email ${address}.`;
  check("a 429 shows its sentence", await waitText(p, refused), true);
  check("it reached the fake as the second request", (await raw(p, "support_requests")).map((r) => r[0]), ["Bug: Hello", "Billing: Charged twice this month"]);
  check(
    "the message and the topic stay, and it can be sent again",
    await p.evaluate(() => [
      document.querySelector("#sup-message").value,
      document.querySelector("#sup-topic").value,
      document.querySelector("button[type=submit]").disabled,
    ]),
    ["Charged twice this month", "Billing", false],
  );
  // The note breaks its long words; its button's word stays on one line.
  const dismissLines = () =>
    p.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(".dv2-note .dv2-link"));
      return range.getClientRects().length;
    });
  check("the note's Dismiss stays on one line", await dismissLines(), 1);
  await shot(p, "support-429");
  await p.setViewportSize(SMALLEST);
  check("also at the smallest size", await dismissLines(), 1);
  await shot(p, "support-429-smallest");
  await p.setViewportSize(SIZE);

  // Opened again, the list is the service's.
  await p.reload();
  await p.waitForSelector(".dv2-support-request", { timeout: 15_000 }).catch(() => {});
  check("opened again, the list holds the request the service kept", await p.locator(".dv2-support-request summary").allInnerTexts(), ["Bug: Hello\nMar 1, 2026\nReceived"]);

  // The account record out of reach: signed in, offline.
  await raw(p, "set_account_down", { down: true });
  await p.goto(url("&page=account"));
  await p.waitForSelector(".dv2-account-profile", { timeout: 15_000 }).catch(() => {});
  // The page shows the account last seen until the record's request fails.
  await waitText(p, "Email unavailable offline");
  check("offline the account page opens", await p.evaluate(() => document.querySelector("main")?.getAttribute("aria-label")), "account");
  check(
    "the avatar shows YA, the fallback name and the offline line",
    [await inner(p, ".dv2-account-avatar"), await inner(p, ".dv2-account-name"), await inner(p, ".dv2-account-email")],
    ["YA", "Your account", "Email unavailable offline"],
  );
  check("the version line is the program's", await waitText(p, `Talvoruna ${version}`), true);
  await shot(p, "account-offline");
  await p.setViewportSize(SMALLEST);
  await shot(p, "account-offline-smallest");
  await p.setViewportSize(SIZE);

  // Back in reach, the profile is the account's again.
  await raw(p, "set_account_down", { down: false });
  await p.reload();
  await p.waitForSelector(".dv2-account-profile", { timeout: 15_000 }).catch(() => {});
  await waitText(p, "jane.doe42@example.com");
  check("online again the profile names the account", [await inner(p, ".dv2-account-avatar"), await inner(p, ".dv2-account-email")], ["JD", "jane.doe42@example.com"]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
