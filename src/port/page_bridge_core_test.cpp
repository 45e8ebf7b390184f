/*
 * Drives PageBridgeCore through receive() with JSON messages and checks what it hands to the
 * deliver callback, with a fake window host in place of a real one. The Bridge tests put in a
 * handler where one is needed, send a message, then read the logs kept per page; because posts run
 * inline, a reply is in the log as soon as it is given. Handlers that store the reply let a test
 * answer later, after the page has gone or been loaded anew. The HostOperations tests go around
 * the bridge and call handle_host_operation directly.
 */
#include "port/page_bridge_core.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "port/testing/fake_window_host.h"

namespace tv::port {
namespace {

using nlohmann::json;

// Pages as message logs; main-thread posts run inline (the fake host's runner).
class Bridge : public ::testing::Test {
 protected:
  // The callback writes to sent and texts, and core takes its runner from host, so core must stay
  // declared after those members: it is then built last and destroyed first.
  Bridge()
      : core(
            [this](const std::string& key, const std::string& text) {
              // json::parse throws on malformed text before anything is logged, so the logs hold
              // only messages that were valid JSON.
              sent[key].push_back(json::parse(text));
              // The raw text is kept as well because json sorts object keys: {"z":1,"a":2} read
              // and dumped gives {"a":2,"z":1}, so sent cannot show the order that was delivered.
              texts[key].push_back(text);
            },
            host.main_runner()) {
    core.add_page("float", "float");
    core.add_page("island", "island");
  }
  // dump() writes keys in sorted order, so kind arrives after args and id however a test lists
  // them. Tests that need exact text call core.receive directly.
  void send(const std::string& page, json m) { core.receive(page, m.dump()); }
  // With nothing delivered this is a null json. Looking up a key in it gives null, so a missing
  // reply fails a check such as ["ok"] == false instead of reading from an empty log.
  json last(const std::string& page) { return sent[page].empty() ? json() : sent[page].back(); }

  testing::FakeWindowHost host;  // its runner runs posts inline
  std::map<std::string, std::vector<json>> sent;
  std::map<std::string, std::vector<std::string>> texts;
  PageBridgeCore core;
};

// A reply reaches the page with the key order and the shortest numbers the
// back-end wrote, not re-sorted or re-rounded on the way.
TEST_F(Bridge, RepliesKeepKeyOrderAndNumbers) {
  core.set_invoke_handler([](InvokeRequest, InvokeReply reply) {
    reply(std::string(R"({"z":1,"a":0.3990535792111016})"));
  });
  send("float", {{"kind", "invoke"}, {"id", 2}, {"command", "x"}, {"args", "{}"}});
  ASSERT_EQ(texts["float"].size(), 1u);
  // The search runs on the raw text, since two parsed objects compare equal whatever the order of
  // their keys.
  EXPECT_NE(texts["float"][0].find(R"("value":{"z":1,"a":0.3990535792111016})"), std::string::npos)
      << texts["float"][0];
}

// Text from the program's own writer is passed on unread; the page gets the
// message a plain answer of the same text gets, which is read and written again.
TEST_F(Bridge, WrittenRepliesReachThePageAsPlainOnes) {
  // Plain goes first, so got[0] is the reference and got[1] the text passed through written().
  const bool as_written[] = {false, true};
  // The values cover places where two JSON writers could differ: empty containers, key order, a
  // long fraction, a non-ASCII letter, escaped quotes, a control character and an exponent.
  const char* values[] = {"null",
                          "[]",
                          "{}",
                          R"({"z":1,"a":0.3990535792111016})",
                          "\"caf\xc3\xa9 \\\"q\\\" \\u0001\"",
                          R"([{"id":"1","n":[-7,1e+16]},true])"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    std::vector<std::string> got;
    for (bool written : as_written) {
      // Capturing written and value by reference works because the handler runs inside send(),
      // while both loop variables are still alive.
      core.set_invoke_handler([&](InvokeRequest, InvokeReply reply) {
        if (written)
          reply.written(value);
        else
          reply(std::string(value));
      });
      // Each pass logs one more message, so without clearing the size check below would fail on
      // the second pass.
      texts["float"].clear();
      // The id is 18446744073709551615, which fits neither a signed 64-bit integer nor exactly a
      // double, so both ways of building the reply must treat ids as unsigned.
      send("float", {{"kind", "invoke"},
                     {"id", std::numeric_limits<std::uint64_t>::max()},
                     {"command", "x"},
                     {"args", "{}"}});
      ASSERT_EQ(texts["float"].size(), 1u);
      got.push_back(texts["float"][0]);
    }
    EXPECT_EQ(got[1], got[0]);
  }
  // Text that is not JSON, answered plainly, is still refused on the way.
  core.set_invoke_handler(
      [](InvokeRequest, InvokeReply reply) { reply(std::string(R"({"cut":)")); });
  // The answer {"cut": stops in the middle of an object. The page still gets a reply, a failed
  // one, so its call does not stay pending.
  send("float", {{"kind", "invoke"}, {"id", 3}, {"command", "x"}, {"args", "{}"}});
  EXPECT_EQ(last("float")["ok"], false);
  EXPECT_EQ(last("float")["error"]["message"], "The answer could not be read.");
}

// args travels as a string holding JSON, not as a nested object. Reading the outer message
// therefore leaves {"a":1,"a":2} as it is, where a parsed object would keep a single "a".
TEST_F(Bridge, CommandsSeeTheRawArgumentsAndAnswerOnce) {
  InvokeRequest seen;
  InvokeReply kept;
  // The reply is stored and used only after receive() has returned, the way a slow command would
  // answer.
  core.set_invoke_handler([&](InvokeRequest r, InvokeReply reply) {
    seen = r;
    kept = reply;
  });
  // Duplicate keys survive: the dispatcher's strict reader must see them.
  send("island",
       {{"kind", "invoke"}, {"id", 7}, {"command", "save"}, {"args", R"({"a":1,"a":2})"}});
  EXPECT_EQ(seen.command, "save");
  EXPECT_EQ(seen.args_json, R"({"a":1,"a":2})");
  EXPECT_EQ(seen.window_label, "island");
  kept(std::string(R"({"ok":true})"));
  // The first answer settles the call; the second leaves no trace, so the log still holds one
  // message.
  kept(err("second answer"));
  ASSERT_EQ(sent["island"].size(), 1u);
  EXPECT_EQ(last("island"),
            json({{"kind", "reply"}, {"id", 7}, {"ok", true}, {"value", {{"ok", true}}}}));

  // Dropping the old reply first means that kept can later hold only the reply of call 8, not the
  // settled one of call 7.
  kept = nullptr;
  send("float", {{"kind", "invoke"}, {"id", 8}, {"command", "x"}, {"args", "{}"}});
  // An error made from a sentence alone reaches the page with the code "failed"; call 9 below
  // gives a code of its own, which arrives as "unknown_command".
  kept(err("Couldn't do that."));
  EXPECT_EQ(last("float")["error"]["message"], "Couldn't do that.");
  EXPECT_EQ(last("float")["error"]["code"], "failed");
  kept = nullptr;
  send("float", {{"kind", "invoke"}, {"id", 9}, {"command", "x"}, {"args", "{}"}});
  kept(err(ErrorCode::UnknownCommand, "command x not found"));
  EXPECT_EQ(last("float")["error"],
            json({{"code", "unknown_command"}, {"message", "command x not found"}}));
  EXPECT_EQ(last("float")["ok"], false);
}

TEST_F(Bridge, AnswersToAGonePageAreDropped) {
  InvokeReply kept;
  core.set_invoke_handler([&](InvokeRequest, InvokeReply reply) { kept = reply; });
  send("float", {{"kind", "invoke"}, {"id", 1}, {"command", "slow"}, {"args", "{}"}});
  // The page goes between the call and its answer, so the reply must notice at answering time that
  // its page no longer exists.
  core.remove_page("float");
  kept(std::string("1"));
  EXPECT_TRUE(sent["float"].empty());
  // Messages from unknown pages are ignored.
  send("ghost", {{"kind", "invoke"}, {"id", 1}, {"command", "slow"}, {"args", "{}"}});
  // An unknown page does not even get a failed reply.
  EXPECT_TRUE(sent["ghost"].empty());
}

TEST_F(Bridge, EventsReachListeningPagesByLabel) {
  std::vector<PageEmitted> emitted;
  core.set_page_event_handler([&](const PageEmitted& e) { emitted.push_back(e); });
  send("float", {{"kind", "op"}, {"id", 1}, {"op", "event:listen"}, {"args", {{"event", "ping"}}}});
  send("island",
       {{"kind", "op"}, {"id", 1}, {"op", "event:listen"}, {"args", {{"event", "ping"}}}});
  // Both listen operations were answered, so the logs are emptied to leave only events for the
  // counts below.
  sent.clear();
  auto events = core.events();
  // One event goes to island alone and one to both pages, so island ends with two messages and
  // float with one. The "other" event adds none.
  events->emit_to("island", HostEvents::relayed("ping", R"({"n":1})"));
  events->emit_all(HostEvents::relayed("ping", "2"));
  events->emit_all(HostEvents::relayed("other", "3"));  // nobody listens
  ASSERT_EQ(sent["island"].size(), 2u);
  EXPECT_EQ(sent["island"][0],
            json({{"kind", "event"}, {"event", "ping"}, {"payload", {{"n", 1}}}}));
  ASSERT_EQ(sent["float"].size(), 1u);
  EXPECT_EQ(sent["float"][0]["payload"], 2);

  // A page's own emit: the back-end hears it, listeners of the target get it.
  sent.clear();
  send("float", {{"kind", "op"},
                 {"id", 2},
                 {"op", "event:emit_to"},
                 {"args", {{"label", "island"}, {"event", "ping"}, {"payload", "hi"}}}});
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].source_label, "float");
  EXPECT_EQ(emitted[0].target_label, "island");
  EXPECT_EQ(emitted[0].payload_json, "\"hi\"");
  EXPECT_EQ(sent["island"].back()["payload"], "hi");
  // float listens to "ping" too, but an event aimed at island is not echoed to its sender.
  ASSERT_EQ(sent["float"].size(), 1u);  // only its reply
  EXPECT_EQ(sent["float"][0]["kind"], "reply");

  send("island",
       {{"kind", "op"}, {"id", 3}, {"op", "event:unlisten"}, {"args", {{"event", "ping"}}}});
  sent.clear();
  // Only island stopped listening, so the same event still reaches float.
  events->emit_all(HostEvents::relayed("ping", "4"));
  EXPECT_TRUE(sent["island"].empty());
  EXPECT_EQ(sent["float"].size(), 1u);

  // The space and the exclamation mark make the name invalid, and the page is told so in a failed
  // reply.
  send("float",
       {{"kind", "op"}, {"id", 4}, {"op", "event:listen"}, {"args", {{"event", "bad name!"}}}});
  EXPECT_EQ(last("float")["error"]["message"], "invalid event name");
}

TEST_F(Bridge, ChannelMessagesGoToTheCallingWindowUntilTheCallIsAnswered) {
  InvokeReply kept;
  core.set_invoke_handler([&](InvokeRequest, InvokeReply reply) { kept = reply; });
  // The channel is tied to the call by the {"__channel__":3} marker nested in its arguments. That
  // ties number 3 to the island page only, so the same number sent to float goes nowhere.
  send("island", {{"kind", "invoke"},
                  {"id", 1},
                  {"command", "ask_about_call"},
                  {"args", R"({"id":"c1","onEvent":{"__channel__":3}})"}});
  auto events = core.events();
  events->channel_send("island", 3, R"({"kind":"delta","text":"a"})");
  events->channel_send("island", 4, "1");  // no call passed this channel
  events->channel_send("float", 3, "1");   // nor did the float page
  ASSERT_EQ(sent["island"].size(), 1u);
  EXPECT_EQ(
      sent["island"][0],
      json({{"kind", "channel"}, {"id", 3}, {"message", {{"kind", "delta"}, {"text", "a"}}}}));
  EXPECT_TRUE(sent["float"].empty());
  // Answering the call ends its channels. The log then stays at two messages, one from the channel
  // and the reply.
  kept(std::string("null"));
  events->channel_send("island", 3, "2");  // the stream is over
  ASSERT_EQ(sent["island"].size(), 2u);
  EXPECT_EQ(sent["island"][1]["kind"], "reply");
}

TEST_F(Bridge, AReloadedPageGetsNothingMeantForTheOldDocument) {
  InvokeReply kept;
  core.set_invoke_handler([&](InvokeRequest, InvokeReply reply) { kept = reply; });
  send("float", {{"kind", "invoke"},
                 {"id", 1},
                 {"command", "stream"},
                 {"args", R"({"onEvent":{"__channel__":1}})"}});
  // The next call overwrites kept, so the old document's reply is copied out first.
  InvokeReply old_call = kept;
  // The window loads a new document under the same key; its ids start at 1 again.
  core.remove_page("float");
  core.add_page("float", "float");
  // This call has id 1 like the old one but passes no channel. Matching on page key and id alone
  // would hand it the stale answer, and channel 1 must not carry over either.
  send("float", {{"kind", "invoke"}, {"id", 1}, {"command", "other"}, {"args", "{}"}});
  core.events()->channel_send("float", 1, "\"stale\"");
  old_call(std::string("\"stale answer\""));
  EXPECT_TRUE(sent["float"].empty());
  // The stale answer must not have used up the new call either: the fresh one still gets through.
  kept(std::string("\"fresh answer\""));
  ASSERT_EQ(sent["float"].size(), 1u);
  EXPECT_EQ(last("float")["value"], "fresh answer");
}

TEST_F(Bridge, TextsThatAreNotUtf8StillReachThePage) {
  core.set_invoke_handler(
      [&](InvokeRequest, InvokeReply reply) { reply(err("Couldn't open caf\xe9.ogg")); });
  send("float", {{"kind", "invoke"}, {"id", 1}, {"command", "x"}, {"args", "{}"}});
  ASSERT_EQ(sent["float"].size(), 1u);
  // The lone byte e9 is not valid UTF-8 and comes out as ef bf bd, the replacement character
  // U+FFFD; the text around it is kept.
  EXPECT_EQ(last("float")["error"]["message"], "Couldn't open caf\xef\xbf\xbd.ogg");
  // File drop notices with any file names are valid JSON.
  const json drop =
      json::parse(file_drop_payload({"/tmp/caf\xc3\xa9 \"x\".txt", "/tmp/\xff"}, 3, 4));
  // The first path is valid UTF-8 and stays unchanged, quotes included; only the ff byte of the
  // second is replaced.
  EXPECT_EQ(drop, json({{"paths", {"/tmp/caf\xc3\xa9 \"x\".txt", "/tmp/\xef\xbf\xbd"}},
                        {"position", {{"x", 3}, {"y", 4}}}}));
}

TEST_F(Bridge, OperationsAreCheckedAgainstTheGrant) {
  // A known page whose label has no grant for the operation: it gets a refusal, unlike a page that
  // was never added, which gets silence.
  core.add_page("stranger", "stranger");
  std::vector<std::string> served;
  core.set_operation_handler(
      [&](const std::string& label, const std::string& op, const std::string&, InvokeReply reply) {
        served.push_back(label + " " + op);
        reply(std::string("true"));
      });
  send("float", {{"kind", "op"}, {"id", 1}, {"op", "window:set_size"}, {"args", json::object()}});
  EXPECT_EQ(last("float")["error"]["message"], "window:set_size is not allowed");
  EXPECT_EQ(last("float")["error"]["code"], "not_allowed");
  send("stranger",
       {{"kind", "op"}, {"id", 1}, {"op", "window:is_visible"}, {"args", json::object()}});
  EXPECT_EQ(last("stranger")["error"]["message"], "window:is_visible is not allowed");
  send("float", {{"kind", "op"}, {"id", 2}, {"op", "window:is_visible"}, {"args", json::object()}});
  EXPECT_EQ(last("float")["value"], true);
  // The single entry shows that the two refused operations never reached the handler.
  EXPECT_EQ(served, std::vector<std::string>{"float window:is_visible"});
}

// A message nested far beyond any page's need (before "kind", inside the
// arguments of a call or of an operation) is refused without running
// anything, and the bridge keeps serving.
TEST_F(Bridge, DeeplyNestedMessagesAreRefused) {
  int invoked = 0, operated = 0;
  core.set_invoke_handler([&](InvokeRequest, InvokeReply reply) {
    ++invoked;
    reply(std::string("null"));
  });
  core.set_operation_handler(
      [&](const std::string&, const std::string&, const std::string&, InvokeReply reply) {
        ++operated;
        reply(std::string("null"));
      });
  // 100000 levels would exhaust the stack of a reader that recurses once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The nesting comes before kind and id, and this message gets no reply at all.
  core.receive("float", R"({"deep":)" + deep + R"(,"kind":"invoke","id":1,"command":"x"})");
  EXPECT_TRUE(sent["float"].empty());
  // Here the nesting sits inside the args string, so the outer message is shallow and its id can
  // be read; the call gets a failed reply.
  send("float",
       {{"kind", "invoke"}, {"id", 2}, {"command", "x"}, {"args", R"({"a":)" + deep + "}"}});
  EXPECT_EQ(last("float")["ok"], false);
  // An operation's args are a real object, so here the nesting is part of the message itself. The
  // test requires only that no handler runs.
  core.receive("float",
               R"({"kind":"op","id":3,"op":"window:is_visible","args":{"a":)" + deep + "}}");
  EXPECT_EQ(invoked, 0);
  EXPECT_EQ(operated, 0);
  send("float", {{"kind", "invoke"}, {"id", 4}, {"command", "x"}, {"args", "{}"}});
  EXPECT_EQ(invoked, 1);
  EXPECT_EQ(last("float")["id"], 4);
}

TEST(HostOperations, ServedFromTheWindowHost) {
  testing::FakeWindowHost host;
  ASSERT_TRUE(host.create_window({.label = "island", .url = "", .title = "Talvoruna Island"}));
  ASSERT_TRUE(host.set_position("island", {40, 50}));
  // The optional tells an operation that was never answered from one that failed. The answer must
  // come before handle_host_operation returns, since it is read right after.
  auto call = [&](const std::string& op, const std::string& args = "{}") {
    std::optional<Result<std::string>> answer;
    handle_host_operation(host, host, host, host, "island", op, args,
                          [&](Result<std::string> r) { answer = r; });
    EXPECT_TRUE(answer) << op;
    return answer ? *answer : Result<std::string>(err("none"));
  };
  // Answers are JSON text, which is why the title below is compared with its quotes.
  EXPECT_EQ(*call("window:outer_position"), R"({"x":40,"y":50})");
  EXPECT_EQ(*call("window:title"), "\"Talvoruna Island\"");
  EXPECT_EQ(*call("app:version"), "\"2.12.2\"");
  EXPECT_TRUE(call("window:start_dragging"));
  EXPECT_EQ(host.window("island")->drag_starts, 1);
  EXPECT_TRUE(call("opener:open_url", R"({"url":"https://talvoruna.com"})"));
  // A file URL is refused, and the list of opened URLs below confirms that only the https one got
  // through.
  EXPECT_FALSE(call("opener:open_url", R"({"url":"file:///etc/passwd"})"));
  EXPECT_EQ(host.opened_urls(), std::vector<std::string>{"https://talvoruna.com"});
  EXPECT_EQ(call("updater:check").error(), "updater:check is not available");
  // A label in the arguments picks the window instead of the caller's own, so an unknown one is an
  // error.
  EXPECT_EQ(call("window:outer_position", R"({"label":"nope"})").error(), "no window nope");
  EXPECT_TRUE(call("process:exit", R"({"code":0})"));
  EXPECT_EQ(host.exit_code(), 0);
}

// A member of another type than the host reads (a null where a text or a
// flag belongs) is refused like a missing one; it never ends the program.
TEST(HostOperations, MembersOfAnotherTypeAreRefusedNotFatal) {
  testing::FakeWindowHost host;
  ASSERT_TRUE(host.create_window({.label = "float", .url = "", .title = "Talvoruna Float"}));
  // A null, a number and an array stand where the URL text belongs; each must produce a failed
  // answer rather than an exception.
  for (const char* args : {R"({"url":null})", R"({"url":7})", R"({"url":["https://x"]})"}) {
    std::optional<Result<std::string>> answer;
    handle_host_operation(host, host, host, host, "float", "opener:open_url", args,
                          [&](Result<std::string> r) { answer = r; });
    ASSERT_TRUE(answer) << args;
    EXPECT_FALSE(*answer) << args;
  }
  std::optional<Result<std::string>> answer;
  handle_host_operation(host, host, host, host, "float", "window:set_always_on_top",
                        R"({"value":"yes"})", [&](Result<std::string> r) { answer = r; });
  // Either outcome is accepted for the mistyped flag, as long as an answer comes.
  EXPECT_TRUE(answer);
  EXPECT_TRUE(host.opened_urls().empty());
}

TEST_F(Bridge, MessagesWithMistypedMembersAreAnsweredOrDropped) {
  core.set_operation_handler([&](const std::string&, const std::string&, const std::string&,
                                 InvokeReply reply) { reply(std::string("null")); });
  // The first two messages may be answered or dropped; the check at the end looks only at the last
  // reply, which must be a failure.
  core.receive("float", R"({"kind":null,"id":1})");
  core.receive("float", R"({"kind":"op","op":null,"id":2})");
  core.receive("float", R"({"kind":"op","op":"event:emit","args":{"event":null},"id":3})");
  EXPECT_EQ(last("float")["ok"], false);
}

}  // namespace
}  // namespace tv::port
