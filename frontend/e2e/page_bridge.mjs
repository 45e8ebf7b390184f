// Drives the real pages in Debian's Chromium against a back-end served by
// the browser page host. Usage: node e2e/page_bridge.mjs BASE TOKEN CONFIG_DIR
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [base, token, configDir] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), "tv-chromium-"));
// A fresh profile each run; Playwright passes it as --user-data-dir.
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
let failed = 0;
const check = (name, got, expected) => {
  const g = JSON.stringify(got);
  const e = JSON.stringify(expected);
  if (g === e) console.log(`PASS ${name}`);
  else {
    failed++;
    console.log(`FAIL ${name}: got ${g}, expected ${e}`);
  }
};
const url = (label) => `${base}/index.html?view=${label}&__label=${label}&__token=${token}`;

// One request with exactly the headers given (Host included), for the
// checks of who may ask.
function ask(path, headers, method = "GET") {
  const { hostname, port } = new URL(base);
  return new Promise((resolve, reject) => {
    const req = request({ hostname, port, path, method, headers, setHost: false }, (res) => {
      res.resume();
      resolve(res.statusCode);
      req.destroy();
    });
    req.on("error", reject);
    req.end(method === "POST" ? "{}" : undefined);
  });
}

// A page of another origin on this machine: a plain server on another
// loopback port.
const other = createServer((_, res) => {
  res.writeHead(200, { "Content-Type": "text/html" });
  res.end("<!doctype html><title>other</title><p>another origin</p>");
});
await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
const otherBase = `http://127.0.0.1:${other.address().port}`;

try {
  const noToken = await context.request.get(`${base}/index.html`);
  check("a request without the token is refused", noToken.status(), 403);
  const wrong = await context.request.get(`${base}/index.html?__token=${"0".repeat(32)}`);
  check("a wrong token is refused", wrong.status(), 403);

  const float = await context.newPage();
  const island = await context.newPage();
  await float.goto(url("float"));
  await island.goto(url("island"));
  for (const p of [float, island]) await p.waitForFunction(() => !!window.__TALVORUNA__);
  check("the page mounted its root", await float.evaluate(() => !!document.getElementById("root")), true);

  check("command answers", await float.evaluate(() => window.__TALVORUNA__.invoke("add", { a: 2, b: 3 })), 5);
  check(
    "unknown command rejects with its code and sentence",
    await float.evaluate(() => window.__TALVORUNA__.invoke("nope").then(() => "resolved", (e) => [typeof e, e.code, e.message])),
    ["object", "unknown_command", "Command nope not found"],
  );
  // Failures of the program's own dispatcher reach the page with their codes.
  check(
    "a failed command's code reaches the page",
    await float.evaluate(() =>
      Promise.all([
        window.__TALVORUNA__.invoke("start_interview", { mode: "interview" }).then(() => "resolved", (e) => [e.code, e.message]),
        window.__TALVORUNA__.invoke("get_usage").then(() => "resolved", (e) => [e.code, e.message]),
        window.__TALVORUNA__.invoke("start_interview", {}).then(() => "resolved", (e) => [e.code, e.message]),
      ]),
    ),
    [
      ["already_starting", "Already starting"],
      ["unknown_command", "unknown command: get_usage is not available in this version"],
      ["failed", "command start_interview: argument `mode` is missing"],
    ],
  );
  for (const p of [float, island]) {
    await p.evaluate(async () => {
      window.__got = [];
      await window.__TALVORUNA__.listen("ping", (e) => window.__got.push(e.payload));
    });
  }
  await float.evaluate(() => window.__TALVORUNA__.invoke("fire"));
  await island.waitForFunction(() => window.__got.length >= 2);
  await float.waitForFunction(() => window.__got.length >= 1);
  check("event to one label, then to all", await island.evaluate(() => window.__got), [{ n: 1 }, { n: 2 }]);
  check("float hears only the broadcast", await float.evaluate(() => window.__got), [{ n: 2 }]);
  await float.evaluate(() => window.__TALVORUNA__.emitTo("island", "ping", { n: 3 }));
  await island.waitForFunction(() => window.__got.length >= 3);
  check("a page emits to one window", await island.evaluate(() => window.__got.at(-1)), { n: 3 });
  // A lasting event's latest state reaches a page that listens after it was
  // sent: only the new handler gets it, marked as a replay.
  await float.evaluate(async () => {
    window.__early = [];
    await window.__TALVORUNA__.listen("state", (e) => window.__early.push([e.payload, !!e.replayed]));
  });
  await island.evaluate(async () => {
    await window.__TALVORUNA__.emit("state", "one", { lasting: true });
    await window.__TALVORUNA__.emit("state", "two", { lasting: true });
    await window.__TALVORUNA__.emit("happening", "x");
  });
  await float.waitForFunction(() => window.__early.length >= 2);
  check(
    "a late listener gets the latest state once, an earlier one only the changes",
    await float.evaluate(async () => {
      const late = [];
      await window.__TALVORUNA__.listen("state", (e) => late.push([e.payload, !!e.replayed]));
      const none = [];
      await window.__TALVORUNA__.listen("happening", (e) => none.push(e.payload));
      return [window.__early, late, none];
    }),
    [[["one", false], ["two", false]], [["two", true]], []],
  );
  check(
    "channel streams three messages then resolves",
    await float.evaluate(async () => {
      const got = [];
      const ch = new window.__TALVORUNA__.Channel();
      ch.onmessage = (m) => got.push(m);
      const r = await window.__TALVORUNA__.invoke("stream", { onEvent: ch });
      return [got, r];
    }),
    [[1, 2, 3], "done"],
  );
  check(
    "the base rules every page relies on",
    await float.evaluate(() => {
      const css = (el) => getComputedStyle(el);
      const input = document.createElement("input");
      const area = document.createElement("textarea");
      document.body.append(input, area);
      const facts = {
        html: css(document.documentElement).backgroundColor,
        body: [css(document.body).backgroundColor, css(document.body).overflow, css(document.body).margin],
        font: css(document.body).fontFamily.split(",")[0],
        selectable: [css(document.getElementById("root")).userSelect, css(input).userSelect, css(area).userSelect],
        rootFillsTheWindow: document.getElementById("root").offsetHeight === window.innerHeight,
      };
      input.remove();
      area.remove();
      return facts;
    }),
    {
      html: "rgba(0, 0, 0, 0)",
      body: ["rgba(0, 0, 0, 0)", "hidden", "0px"],
      font: "-apple-system",
      selectable: ["none", "text", "text"],
      rootFillsTheWindow: true,
    },
  );
  check(
    "the start page answers for / and for a missing asset",
    await float.evaluate(async () =>
      Promise.all(
        ["/", "/assets/missing-file.js"].map(async (p) => {
          const r = await fetch(p);
          return [r.headers.get("content-type"), (await r.text()).includes('<div id="root"></div>')];
        }),
      ),
    ),
    [
      ["text/html", true],
      ["text/html", true],
    ],
  );
  // Only the host's own origin is answered, by the token and the Host and
  // Origin it names. A request that names neither (a first navigation, a
  // tool) passes on its token alone.
  const own = new URL(base).host;
  const cookie = `tv_page_token=${token}`;
  const who = [
    ["its own origin", { Host: own, Cookie: cookie, Origin: base }, 204],
    ["no origin at all", { Host: own, Cookie: cookie }, 204],
    ["another loopback port", { Host: own, Cookie: cookie, Origin: otherBase }, 403],
    ["another host's origin", { Host: own, Cookie: cookie, Origin: "http://localhost:" + new URL(base).port }, 403],
    ["an opaque origin", { Host: own, Cookie: cookie, Origin: "null" }, 403],
    ["another name for the host", { Host: `localhost:${new URL(base).port}`, Cookie: cookie, Origin: base }, 403],
    ["another port in Host", { Host: "127.0.0.1:1", Cookie: cookie }, 403],
    ["a page of the same site", { Host: own, Cookie: cookie, "Sec-Fetch-Site": "same-site" }, 403],
    ["a page of another site", { Host: own, Cookie: cookie, "Sec-Fetch-Site": "cross-site" }, 403],
  ];
  const statuses = [];
  for (const [, headers] of who) statuses.push(await ask("/__bridge/send?label=float&page=probe", headers, "POST"));
  check(
    "a bridge message counts only from the host's own origin",
    who.map(([name], i) => [name, statuses[i]]),
    who.map(([name, , want]) => [name, want]),
  );
  check(
    "the host's own pages pass, whatever they fetch",
    [
      await ask("/__bridge/send?label=float&page=probe", { Host: own, Cookie: cookie, Origin: base, "Sec-Fetch-Site": "same-origin" }, "POST"),
      await ask("/index.html", { Host: own, Cookie: cookie, "Sec-Fetch-Site": "same-origin" }),
      await ask("/index.html", { Host: own, Cookie: cookie, "Sec-Fetch-Site": "none" }),
    ],
    [204, 200, 200],
  );

  // The same browser, with the token's cookie, on another loopback port:
  // it can neither listen, nor send a message the real page sent, nor read
  // a recording, and the real pages hear nothing of it.
  const sent = [];
  float.on("request", (r) => {
    if (r.url().includes("/__bridge/send")) sent.push(r.postData());
  });
  await float.evaluate(() => window.__TALVORUNA__.invoke("fire"));
  const fire = sent.find((body) => body && body.includes('"fire"'));
  await island.evaluate(() => {
    window.__got = [];
  });
  // The stranger knows the local-file server and the path, but not this
  // run's prefix.
  const realLocal = new URL(await float.evaluate((f) => window.__TALVORUNA__.convertFileSrc(f), `${configDir}/recordings/call-1/audio.txt`));
  const local = `${realLocal.origin}/${"0".repeat(32)}/${realLocal.pathname.split("/").slice(2).join("/")}`;
  const stranger = await context.newPage();
  await stranger.goto(`${otherBase}/`);
  const answered = [];
  stranger.on("response", (r) => {
    if (r.url().startsWith(base)) answered.push([new URL(r.url()).pathname, r.status()]);
    if (r.url().startsWith(realLocal.origin)) answered.push(["local file", r.status()]);
  });
  const tried = await stranger.evaluate(
    async ({ base, fire, local }) => {
      const q = "?label=island&page=stranger";
      const listen = new AbortController();
      const steps = [];
      const quietly = { mode: "no-cors", credentials: "include" };
      const step = (name, p) =>
        p.then(
          () => steps.push(name),
          () => steps.push(`no ${name}`),
        );
      // An event stream first, so that the message after it has a page to
      // come from; both as a page of any origin may send them.
      await step("listen", fetch(`${base}/__bridge/events${q}`, { ...quietly, signal: listen.signal }));
      await step("send", fetch(`${base}/__bridge/send${q}`, { ...quietly, method: "POST", body: fire, headers: { "Content-Type": "text/plain" } }));
      await step("read", fetch(local, quietly));
      listen.abort();
      return steps;
    },
    { base, fire, local },
  );
  // The real pages' own traffic goes on; anything the stranger had set off
  // would have reached the island before this.
  await float.evaluate(() => window.__TALVORUNA__.emitTo("island", "ping", { n: 9 }));
  await island.waitForFunction(() => window.__got.some((p) => p.n === 9));
  check("the captured message is the real page's", typeof fire === "string" && fire.includes('"invoke"'), true);
  check("the other origin's requests went out", tried, ["listen", "send", "read"]);
  check("the real page hears nothing the other origin set off", await island.evaluate(() => window.__got), [{ n: 9 }]);
  check(
    "and the host refused each of them",
    answered.filter(([path]) => path.startsWith("/__") || path === "local file"),
    [
      ["/__bridge/events", 403],
      ["/__bridge/send", 403],
      ["local file", 404],
    ],
  );
  await stranger.close();

  const file = `${configDir}/recordings/call-1/audio.txt`;
  check(
    "recording file with a range",
    await float.evaluate(async (f) => {
      const r = await fetch(window.__TALVORUNA__.convertFileSrc(f), { headers: { Range: "bytes=6-14" } });
      return [r.status, await r.text()];
    }, file),
    [206, "recording"],
  );
  check(
    "file outside recordings is refused",
    await float.evaluate(
      async (f) => (await fetch(window.__TALVORUNA__.convertFileSrc(f))).status,
      `${configDir}/recordings/../config.json`,
    ),
    403,
  );
} catch (e) {
  failed++;
  console.log(`FAIL unexpected: ${e}`);
} finally {
  other.close();
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
