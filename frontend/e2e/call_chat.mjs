// The chat about a saved call as the dashboard page receives it over the
// browser page host (tests/tools/call_chat_probe): the answer's deltas and
// done arrive on the page's channel in order before the call resolves; a
// second chat ends the first with null and keeps the slot; signed out, a
// chat fails before anything is asked.
// Usage: node e2e/call_chat.mjs BASE TOKEN
// Prints "PASS name" / "FAIL name: ..." per check and exits non-zero on a failure.
import { openBrowser, openView } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const { context, check, fail, finish } = await openBrowser();
try {
  const page = await openView(context, base, token, "dashboard");
  // A chat as the page runs one: its channel's messages, and how the call ended.
  await page.evaluate(() => {
    window.__chats = {};
    window.__ask = (name, id, messages) => {
      const T = window.__TALVORUNA__;
      const chat = { got: [], ended: null };
      const onEvent = new T.Channel();
      onEvent.onmessage = (m) => chat.got.push(m);
      chat.done = T.invoke("ask_about_call", { id, messages, onEvent }).then(
        (result) => {
          chat.ended = { result, seen: chat.got.length };
        },
        (e) => {
          chat.ended = { error: { code: e?.code, message: e?.message }, seen: chat.got.length };
        },
      );
      window.__chats[name] = chat;
    };
  });
  const ended = (name) => page.evaluate(async (n) => {
    await window.__chats[n].done;
    return window.__chats[n].ended;
  }, name);
  const got = (name) => page.evaluate((n) => window.__chats[n].got, name);

  // 25 messages, the answer streamed.
  await page.evaluate(() => {
    const messages = [];
    for (let i = 1; i <= 25; i++) messages.push({ role: i % 2 ? "user" : "assistant", content: `m${i}` });
    window.__ask("whole", "rec-1", messages);
  });
  const whole = await ended("whole");
  check("the deltas then done reach the page before the call resolves", [whole, await got("whole")], [
    { result: null, seen: 3 },
    [{ kind: "delta", text: "The call" }, { kind: "delta", text: " went well." }, { kind: "done" }],
  ]);

  // A second chat while the first streams.
  await page.evaluate(() => window.__ask("first", "rec-2", [{ role: "user", content: "What was decided?" }]));
  await page.waitForFunction(() => window.__chats.first.got.length === 1, null, { timeout: 30_000 });
  await page.evaluate(() => window.__ask("second", "rec-3", [["user", "And then?"]]));
  check("the first chat ends with null and no done", [await ended("first"), await got("first")], [
    { result: null, seen: 1 },
    [{ kind: "delta", text: "Part" }],
  ]);
  check("the second chat keeps the slot", await page.evaluate(() => window.__TALVORUNA__.invoke("probe_slot")), 3);
  check("the second chat answers whole", [await ended("second"), await got("second")], [
    { result: null, seen: 3 },
    [{ kind: "delta", text: "Second" }, { kind: "delta", text: " answer." }, { kind: "done" }],
  ]);
  check("the slot is empty after the last chat", await page.evaluate(() => window.__TALVORUNA__.invoke("probe_slot")), 0);

  // Signed out: the chat fails before it asks anything.
  await page.evaluate(() => window.__TALVORUNA__.invoke("probe_sign_out"));
  await page.evaluate(() => window.__ask("signed-out", "rec-4", [{ role: "user", content: "Hi" }]));
  check("without a token the chat fails at once", [await ended("signed-out"), await got("signed-out")], [
    { error: { code: "failed", message: "Sign in to Talvoruna first" }, seen: 0 },
    [],
  ]);
} catch (e) {
  fail(`unexpected: ${e}`);
}
await finish();
