/*
 * Checks the call chat, from its text helpers to whole chats over HTTP against a fake service. A
 * fixture test scripts a reply for a path, calls ask, and compares the returned status, the
 * messages the recorder kept and the lines in the journal. The chat reads its token and base
 * address through callbacks into the fixture, so a test can change them between chats or during
 * one. Where two threads meet, promises and the recorder's wait_for fix the order of events
 * instead of sleeps.
 */
#include "assistant/call_chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "fake_service/fake_service.h"
#include "port/page_bridge.h"
#include "support/event_journal.h"

namespace tv::assistant {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;
using Piece = FakeReply::Piece;
using njson = nlohmann::json;

// Upper bound for the waits between threads. It is longer than the fixture's 15 s limits, so a
// chat that ends by its own limit returns before the wait gives up, and the test then fails on the
// wrong result or log line.
constexpr auto kWait = std::chrono::seconds(20);

// The messages every page channel received, by channel.
class ChannelRecorder final : public port::PageEvents {
 public:
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage&) override {}
  void channel_send(const std::string& label, std::uint64_t id, const std::string& m) override {
    // The hook is copied under the lock and called after it is released. A hook may stop the chat
    // or read this recorder, and calling on() with the mutex still held would deadlock.
    std::function<void(std::uint64_t)> hook;
    {
      std::lock_guard lock(mu_);
      sent_[id].push_back(label + " " + m);
      hook = on_send_;
    }
    cv_.notify_all();
    if (hook) hook(id);
  }
  // Called on the sending thread after each message is kept.
  void on_send(std::function<void(std::uint64_t id)> hook) {
    std::lock_guard lock(mu_);
    on_send_ = std::move(hook);
  }
  std::vector<std::string> on(std::uint64_t id) {
    std::lock_guard lock(mu_);
    // Returns a copy, so the caller can compare it while messages still arrive. A channel that
    // never received anything reads as an empty list.
    return sent_[id];
  }
  bool wait_for(std::uint64_t id, std::size_t count) {
    std::unique_lock lock(mu_);
    // Messages kept before the call count too, because the predicate is tested before the first
    // wait. The result is false when the count isn't reached within kWait.
    return cv_.wait_for(lock, kWait, [&] { return sent_[id].size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::vector<std::string>> sent_;
  std::function<void(std::uint64_t)> on_send_;
};

// The recorded form is the page's label, a space and the compact JSON: delta("a") is dashboard
// {"kind":"delta","text":"a"}. This JSON type sorts its keys, and "kind" sorts before "text",
// which is also the order the chat writes them in.
std::string delta(const std::string& text) {
  return "dashboard " + njson::object({{"kind", "delta"}, {"text", text}}).dump();
}
const std::string kDone = "dashboard {\"kind\":\"done\"}";

// One complete server-sent event. The blank line at the end is what completes it; tests that need
// an unfinished event build their text by hand.
std::string sse(const std::string& event, const std::string& data) {
  return "event: " + event + "\ndata: " + data + "\n\n";
}
std::string delta_block(const std::string& text) {
  return sse("delta", njson::object({{"text", text}}).dump());
}

// Odd numbers are the user's and even ones the assistant's: numbered(3) gives user m1, assistant
// m2, user m3. Zero gives an empty conversation.
std::vector<ChatMessage> numbered(int n) {
  std::vector<ChatMessage> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({i % 2 ? "user" : "assistant", "m" + std::to_string(i)});
  return out;
}

// Chats against the fake service, signed in as "tok-9"; the log goes to a
// journal, the channels to a recorder.
class CallChatTest : public ::testing::Test {
 protected:
  // Both callbacks read the fixture's members at the time of the call, so changing signed_in_ or
  // base_ takes effect with the next chat. The limits are generous here, so that tests which don't
  // concern time limits don't run into them.
  explicit CallChatTest(ChatLimits limits = {milliseconds(15'000), milliseconds(15'000),
                                             milliseconds(15'000)})
      : chat_(CallChatParts{{[this]() -> Result<SecretText> {
                               if (!signed_in_) return err("Sign in to Talvoruna first");
                               return SecretText("tok-9");
                             },
                             [this] { return base_; }},
                            &real_clock(),
                            journal_.log(),
                            limits}) {}

  static std::string path(const std::string& id) {
    return "/api/interview/records/" + id + "/chat";
  }
  bridge::PageChannel channel(std::uint64_t id) {
    return bridge::PageChannel("dashboard", id, recorder_);
  }
  Status ask(const std::string& id, std::uint64_t channel_id,
             const std::vector<ChatMessage>& messages = numbered(1)) {
    return chat_.ask_about_call(id, messages, channel(channel_id));
  }
  // Later log lines are the next case's.
  void mark_log() { log_from_ = journal_.lines().size(); }
  // The chat's log lines since the mark, each matched against one pattern.
  void expect_log(const std::vector<std::string>& patterns, const std::string& name = "") {
    auto lines = journal_.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(log_from_));
    // The count must match as well, so an unexpected extra line fails the case. Each pattern has
    // to cover its whole line, not a part of it.
    ASSERT_EQ(lines.size(), patterns.size()) << name << ": " << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
          << name << ": " << lines[i] << " !~ " << patterns[i];
  }

  // The order of these members matters: base_ is taken from fake_, and chat_ comes last because
  // its initialiser already calls journal_.log(). Being last, it is also destroyed before the
  // parts its callbacks use.
  FakeService fake_;
  std::string base_ = fake_.base_url();
  std::atomic<bool> signed_in_{true};
  testing::EventJournal journal_;
  std::size_t log_from_ = 0;
  std::shared_ptr<ChannelRecorder> recorder_ = std::make_shared<ChannelRecorder>();
  CallChat chat_;
};

// A 401 or 404 has a fixed sentence whatever the body says. Otherwise a text detail is shown as it
// is below 500, even an empty one, while a 503 hides its detail behind the general sentence. A
// detail that is a number, or a body that isn't an object, counts as no detail; then 422 suggests
// a shorter question and other statuses get the general sentence.
TEST(ChatErrorText, StatusAndDetailGiveOneSentence) {
  const std::string again = "Talvoruna couldn't answer right now. Please try again.";
  struct Case {
    std::uint16_t status;
    const char* body;
    std::string text;
  };
  const Case cases[] = {
      {401, R"({"detail":"token expired"})", "Sign in to Talvoruna again to ask about this call."},
      {404, R"({"detail":"no such record"})", "This call is no longer on your account."},
      {400, R"({"detail":"Question too vague"})", "Question too vague"},
      {400, R"({"detail":""})", ""},
      {422, "not json", "That question couldn't be sent. Try a shorter one."},
      {422, "", "That question couldn't be sent. Try a shorter one."},
      {422, R"({"detail":"Too many messages"})", "Too many messages"},
      {503, R"({"detail":"maintenance"})", again},
      {500, "", again},
      {400, R"(["detail"])", again},
      {400, R"({"detail":5})", again},
      {418, "", again},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat_error_text(c.status, c.body), c.text) << c.status << " " << c.body;
}

TEST(ChatMessageReading, AnObjectOrAPairOfTexts) {
  struct Case {
    const char* value;
    std::optional<ChatMessage> message;
    const char* error = "";
  };
  // The role is looked up before the content, so an empty object reports the missing role. Unknown
  // keys and key order make no difference in an object, but an array must have exactly two
  // elements, and its texts keep their surrounding spaces.
  const Case cases[] = {
      {R"({"role":"user","content":"Hi"})", ChatMessage{"user", "Hi"}},
      {R"({"content":"Hi","role":"x","extra":1})", ChatMessage{"x", "Hi"}},
      {R"(["assistant","  spaced  "])", ChatMessage{"assistant", "  spaced  "}},
      {R"({"role":"user"})", std::nullopt, "missing field `content`"},
      {R"({})", std::nullopt, "missing field `role`"},
      {R"({"role":1,"content":"Hi"})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"(["user"])", std::nullopt,
       "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"(["a","b","c"])", std::nullopt,
       "invalid length 3, expected struct ChatMessage with 2 elements"},
      {R"(["a",null])", std::nullopt, "invalid type: null, expected a string"},
      {R"("hi")", std::nullopt, R"(invalid type: string "hi", expected struct ChatMessage)"},
  };
  for (const auto& c : cases) {
    auto got = read_chat_message(json::Json::parse(c.value));
    if (c.message) {
      ASSERT_TRUE(got) << c.value << ": " << got.error();
      EXPECT_EQ(*got, *c.message) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error(), c.error) << c.value;
    }
  }
  // Compared as text, not as JSON values, so that a change in the order of the keys would show.
  EXPECT_EQ(json::dump_compact(chat_message_json({"user", "q"})),
            R"({"role":"user","content":"q"})");
}

// The newest 20 messages go out, in order, with the record id as one
// segment and the stream headers; the answer reaches the channel piece by
// piece, then done.
TEST_F(CallChatTest, SendsTheLastTwentyMessagesAndStreamsTheAnswer) {
  struct Case {
    int messages;
    int first_sent;
  };
  // With 25 messages the chat starts at index 25 - 20 = 5, which is m6. Three messages fit and go
  // out from m1. With none, the request still goes out and carries an empty array.
  const Case cases[] = {{25, 6}, {3, 1}, {0, 1}};
  std::uint64_t channel_id = 1;
  for (const auto& c : cases) {
    // Dropping the earlier requests lets the count below prove that this case sent exactly one.
    fake_.clear_requests();
    fake_.on("POST", path("rec/1"),
             FakeReply::stream(200, {{milliseconds(0), delta_block("The call")},
                                     {milliseconds(20), delta_block(" went well.")},
                                     {milliseconds(20), sse("done", "{}")}}));
    const auto st = ask("rec/1", channel_id, numbered(c.messages));
    ASSERT_TRUE(st) << st.error();
    EXPECT_THAT(recorder_->on(channel_id),
                ::testing::ElementsAre(delta("The call"), delta(" went well."), kDone));
    const auto seen = fake_.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The slash inside the id must arrive escaped, or the service would see two path segments
    // instead of one record id.
    EXPECT_EQ(seen[0].target, "/api/interview/records/rec%2F1/chat");
    EXPECT_EQ(seen[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-9");
    json::Json expected = json::Json::array();
    // The same parity rule as in numbered rebuilds the roles. For zero messages the loop doesn't
    // run, which leaves the expected array empty.
    for (int i = c.first_sent; i <= c.messages; ++i)
      expected.push_back(json::Json::object(
          {{"role", i % 2 ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}}));
    json::Json body = json::Json::object();
    body["messages"] = expected;
    EXPECT_EQ(seen[0].body, json::dump_compact(body)) << c.messages;
    // The recorder keeps messages for the whole test, so each case needs a channel number of its
    // own.
    ++channel_id;
  }
  EXPECT_EQ(chat_.active_call_chat(), 0u);
  const auto lines = journal_.lines();
  // One line for each of the three chats. The 19 characters are 8 for "The call" and 11 for " went
  // well.", with the leading space and the full stop.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines)
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\[call-chat\] answered in \d+ms \(19 chars\))")))
        << l;
}

// Every way a streamed chat ends: its result, what the channel got and its
// one log line.
TEST_F(CallChatTest, EveryEndingHasItsResultAndLogLine) {
  const std::string cut_off = "The answer was cut off. Please ask again.";
  const std::string unreachable = "Couldn't reach Talvoruna. Check your connection and try again.";
  const std::string again = "Talvoruna couldn't answer right now. Please try again.";
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::string> error;  // none: success
    std::vector<std::string> channel;
    std::string log;
  };
  // Gives each string its own piece, 10 ms after the one before, so a case can choose where the
  // stream is split.
  auto stream = [](std::vector<std::string> pieces) {
    std::vector<Piece> out;
    for (auto& p : pieces) out.push_back({milliseconds(10), std::move(p)});
    return FakeReply::stream(200, std::move(out));
  };
  // The body is cut right after the first block, so "abc" is complete and forwarded and the chat
  // has 3 characters when the stream breaks. That makes it a cut-off answer.
  FakeReply broken = FakeReply::json(200, delta_block("abc") + delta_block("never"));
  broken.content_type = "text/event-stream";
  broken.cut_body_after = delta_block("abc").size();
  FakeReply broken_early = broken;
  // Four bytes hold no complete event, so no text was forwarded. With 0 characters the same break
  // is reported as a service that couldn't be reached.
  broken_early.cut_body_after = 4;
  // Characters are code points: the split "h\xC3\xA9llo" is 6 bytes but counts as 5. A delta whose
  // data isn't JSON or whose text isn't a string is skipped, while an empty text is still
  // forwarded and adds 0. A done with empty data doesn't finish the answer, so that stream ends as
  // cut off. An error event's message becomes the result even when it is empty; the general
  // sentence stands in when no message can be read.
  const std::vector<Case> cases = {
      {"blocks in one chunk, those after done dropped",
       stream({delta_block("a") + delta_block("b") + sse("done", "{}") + delta_block("c")}),
       std::nullopt,
       {delta("a"), delta("b"), kDone},
       R"(\[call-chat\] answered in \d+ms \(2 chars\))"},
      {"a block split over chunks, inside a character",
       stream({"event: delta\ndata: {\"text\":\"h\xC3", "\xA9llo\"}\n", "\n" + sse("done", "{}")}),
       std::nullopt,
       {delta("h\xC3\xA9llo"), kDone},
       R"(\[call-chat\] answered in \d+ms \(5 chars\))"},
      {"empty, non-JSON and non-text deltas",
       stream({delta_block(""), "event: delta\ndata: nope\n\n", sse("delta", R"({"text":5})"),
               sse("message", R"({"text":"x"})"), sse("done", "{}")}),
       std::nullopt,
       {delta(""), kDone},
       R"(\[call-chat\] answered in \d+ms \(0 chars\))"},
      {"an empty 2xx body",
       stream({}),
       cut_off,
       {},
       R"(\[call-chat\] stream ended without done after \d+ms \(0 chars\))"},
      {"a done without data, then the end",
       stream({delta_block("ab"), "event: done\ndata:\n\n"}),
       cut_off,
       {delta("ab")},
       R"(\[call-chat\] stream ended without done after \d+ms \(2 chars\))"},
      {"an error event that is not JSON",
       stream({delta_block("ab"), "event: error\ndata: {\n\n"}),
       again,
       {delta("ab")},
       R"(\[call-chat\] server error event after \d+ms)"},
      {"an error event with an empty message",
       stream({sse("error", R"({"message":""})")}),
       std::string(),
       {},
       R"(\[call-chat\] server error event after \d+ms)"},
      {"an error event with a message",
       stream({sse("error", R"({"message":"Question too long"})"), delta_block("x")}),
       std::string("Question too long"),
       {},
       R"(\[call-chat\] server error event after \d+ms)"},
      {"a 404",
       FakeReply::json(404, R"({"detail":"gone"})"),
       std::string("This call is no longer on your account."),
       {},
       R"(\[call-chat\] refused: HTTP 404)"},
      {"a 422 without detail",
       FakeReply::json(422, "<html>"),
       std::string("That question couldn't be sent. Try a shorter one."),
       {},
       R"(\[call-chat\] refused: HTTP 422)"},
      {"a body that broke after text",
       broken,
       cut_off,
       {delta("abc")},
       R"(\[call-chat\] stream broke after \d+ms \(3 chars\))"},
      {"a body that broke before any text",
       broken_early,
       unreachable,
       {},
       R"(\[call-chat\] stream broke after \d+ms \(0 chars\))"},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    // The cases share one path, so the reply is set again for each. The log mark and the new
    // channel number keep the checks to this case's chat.
    fake_.on("POST", path("r"), c.reply);
    mark_log();
    const auto st = ask("r", ++id);
    if (c.error) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(st) << c.name << ": " << st.error();
    }
    EXPECT_EQ(recorder_->on(id), c.channel) << c.name;
    expect_log({c.log}, c.name);
    // The slot is released by a guard's destructor, so success, error and refusal must all leave
    // it at 0.
    EXPECT_EQ(chat_.active_call_chat(), 0u) << c.name;
  }
}

TEST_F(CallChatTest, ARefusedConnectionCannotReachTheService) {
  {
    // The service is destroyed at the end of this scope while its address stays in base_. The chat
    // reads that address when it builds its request and finds nobody listening, which is why the
    // log line says connect: true.
    FakeService gone;
    base_ = gone.base_url();
  }
  const auto st = ask("r", 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Couldn't reach Talvoruna. Check your connection and try again.");
  expect_log({R"(\[call-chat\] request failed after \d+ms \(connect: true, timeout: false\))"});
}

// The time limits, shortened: no head, a head without a chunk, and a
// stall after text.
class CallChatLimitsTest : public CallChatTest {
 protected:
  // In order: 1500 ms for the head and first chunk together, 700 ms for each later chunk, and 700
  // ms for the body of a refusal.
  CallChatLimitsTest() : CallChatTest({milliseconds(1500), milliseconds(700), milliseconds(700)}) {}
};

TEST_F(CallChatLimitsTest, ReplyAndChunksMustComeInTime) {
  const std::string too_long = "The answer took too long. Please ask again.";
  FakeReply no_head = FakeReply::json(200, delta_block("late"));
  no_head.stall = testing::Stall::BeforeHeaders;
  // The JSON is left unfinished and the connection stays open, so the 700 ms for a refusal's body
  // run out. The chat then treats the body as empty, and a 400 without detail gives the general
  // sentence.
  FakeReply refusal_slow = FakeReply::stream(400, {{milliseconds(0), R"({"detail":"x)"}}, true);
  struct Case {
    const char* name;
    FakeReply reply;
    std::string error;
    std::vector<std::string> channel;
    std::string log;
  };
  // The two stalls differ by what came before. With 0 characters the user reads that the answer
  // took too long; after 5 characters part of the answer is on the page already, so it is reported
  // as cut off.
  const std::vector<Case> cases = {
      {"no head by the deadline", no_head, too_long, {}, R"(\[call-chat\] no reply after \d+ms)"},
      {"a head and no chunk",
       FakeReply::stream(200, {}, true),
       too_long,
       {},
       R"(\[call-chat\] stalled after \d+ms \(0 chars\))"},
      {"five characters, then silence",
       FakeReply::stream(200, {{milliseconds(0), delta_block("h\xC3\xA9llo")}}, true),
       "The answer was cut off. Please ask again.",
       {delta("h\xC3\xA9llo")},
       R"(\[call-chat\] stalled after \d+ms \(5 chars\))"},
      // A refusal whose body never ends is judged by its status alone.
      {"a refusal body that never ends",
       refusal_slow,
       "Talvoruna couldn't answer right now. Please try again.",
       {},
       R"(\[call-chat\] refused: HTTP 400)"},
  };
  std::uint64_t id = 200;
  for (const auto& c : cases) {
    fake_.on("POST", path("r"), c.reply);
    mark_log();
    const auto st = ask("r", ++id);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_EQ(recorder_->on(id), c.channel) << c.name;
    expect_log({c.log}, c.name);
  }
}

// Chats are numbered from 1; the slot holds the running chat's number and
// is empty again after it. A chat without a token sends nothing and leaves
// the slot alone, and a stop with no chat running affects no later chat.
TEST_F(CallChatTest, ChatsAreNumberedAndAChatWithoutATokenLeavesTheSlot) {
  std::vector<std::uint64_t> slot_while_streaming;
  std::vector<std::string> no_token_errors;
  // The hook asks a second time while the outer chat is streaming. That inner chat fails at the
  // token, before it takes a number or touches the slot, so the outer chats are numbered 1 and 2
  // and still reach their done.
  fake_.on("POST", path("r"),
           FakeReply::stream(200, {{milliseconds(0), delta_block("x"),
                                    [&] {
                                      slot_while_streaming.push_back(chat_.active_call_chat());
                                      signed_in_ = false;
                                      auto st = ask("r", 99);
                                      no_token_errors.push_back(st ? "ok" : st.error());
                                      // Signed in again before the hook returns, because the next
                                      // outer chat reads the flag when it starts.
                                      signed_in_ = true;
                                    }},
                                   {milliseconds(0), sse("done", "{}")}}));
  // Requests the stop of a source that no chat uses. Each chat puts its own new source in the
  // slot, so this request can't reach the first one.
  chat_.stop_call_chat();
  EXPECT_EQ(chat_.active_call_chat(), 0u);
  for (std::uint64_t ch : {1, 2}) {
    const auto st = ask("r", ch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(chat_.active_call_chat(), 0u);
  }
  EXPECT_EQ(slot_while_streaming, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(no_token_errors,
            (std::vector<std::string>{"Sign in to Talvoruna first", "Sign in to Talvoruna first"}));
  // The two outer chats; the inner ones sent nothing.
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_TRUE(recorder_->on(99).empty());
  EXPECT_THAT(recorder_->on(2), ::testing::ElementsAre(delta("x"), kDone));
}

// A stop while the head is awaited: a 2xx ends the chat at once with the
// stopped line and null; a refusal still fails with its sentence.
TEST_F(CallChatTest, AStopDuringTheHeadWait) {
  for (int status : {200, 404}) {
    mark_log();
    // The handler stops the chat before it returns the reply, so the slot is already empty when
    // the head arrives. For the 200, the check at the head ends the chat before any delta is read.
    // For the 404, that check is passed over and the refusal is read as usual.
    fake_.on("POST", path("r"), testing::FakeHandler([&, status](const RecordedRequest&) {
               chat_.stop_call_chat();
               // A 2xx never ends by itself: the stop must end it.
               return FakeReply::stream(status, {{milliseconds(0), delta_block("never")}},
                                        status == 200);
             }));
    const auto st = ask("r", 300 + status);
    EXPECT_TRUE(recorder_->on(300 + status).empty());
    if (status == 200) {
      EXPECT_TRUE(st) << st.error();
      expect_log({R"(\[call-chat\] stopped after \d+ms \(0 chars\))"});
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), "This call is no longer on your account.");
      expect_log({R"(\[call-chat\] refused: HTTP 404)"});
    }
  }
}

// A server that sends its 2xx head and a first delta, then nothing more: a
// stop (or a newer chat) wakes the waiting transfer at once, and the chat
// ends with null and the stopped line, long before the 15 s chunk limit
// would end it as a stall.
TEST_F(CallChatTest, AStopEndsAChatWhoseServerWentQuiet) {
  struct Case {
    const char* name;
    bool by_newer_chat;
  } cases[] = {{"stop_call_chat", false}, {"a newer chat", true}};
  std::uint64_t channel_id = 350;
  for (const auto& c : cases) {
    mark_log();
    const std::uint64_t quiet_channel = ++channel_id;
    std::promise<void> chat_ended;
    // Shared, because both the held-back reply and the test thread wait for the same end.
    auto ended_f = chat_ended.get_future().share();
    // One delta, then the next piece is held back until the chat has ended:
    // the server stays quiet while the chat waits for it.
    fake_.on(
        "POST", path("quiet"),
        FakeReply::stream(200,
                          {{milliseconds(0), delta_block("A")},
                           {milliseconds(0), ": late\n\n", [ended_f] { ended_f.wait_for(kWait); }}},
                          true));
    fake_.on("POST", path("newer"), FakeReply::stream(200, {{milliseconds(0), sse("done", "{}")}}));
    // Starts as a failure, so a result that was never written can't pass for success.
    Status result = err("not ended");
    std::chrono::steady_clock::duration took{};
    std::thread quiet([&] {
      result = ask("quiet", quiet_channel);
      chat_ended.set_value();
    });
    // The delta is out: the chat has read the first chunk and waits for more.
    ASSERT_TRUE(recorder_->wait_for(quiet_channel, 1)) << c.name;
    const auto stopped_at = std::chrono::steady_clock::now();
    if (c.by_newer_chat) {
      // The newer chat runs to its end on this thread. It requests the stop of the older chat's
      // source as it takes the slot, and has a channel 100 higher, so the quiet channel must still
      // hold just "A".
      EXPECT_TRUE(ask("newer", quiet_channel + 100)) << c.name;
    } else {
      chat_.stop_call_chat();
    }
    ASSERT_EQ(ended_f.wait_for(kWait), std::future_status::ready) << c.name;
    took = std::chrono::steady_clock::now() - stopped_at;
    quiet.join();
    EXPECT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_THAT(recorder_->on(quiet_channel), ::testing::ElementsAre(delta("A"))) << c.name;
    const std::string stopped = R"(\[call-chat\] stopped after [0-9]+ms \(1 chars\))";
    if (c.by_newer_chat) {
      // The two chats end on their own threads: their lines in either order.
      auto lines = journal_.lines();
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(log_from_));
      EXPECT_THAT(lines,
                  ::testing::UnorderedElementsAre(
                      ::testing::MatchesRegex(R"(\[call-chat\] answered in [0-9]+ms \(0 chars\))"),
                      ::testing::MatchesRegex(stopped)))
          << c.name;
    } else {
      expect_log({stopped}, c.name);
    }
    // The time is recorded and not checked. What tells this ending from a stall at the 15 s limit
    // is the log line, which says stopped and not stalled.
    RecordProperty(std::string(c.by_newer_chat ? "newer" : "stop") + "_latency_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(took).count()));
  }
}

// A second chat takes the slot from one that streams: the first ends at its
// next check with null, no done and the stopped line (the check before a
// wait: after the chunk that carried "A", or at the latest after the next
// one), and its end leaves the second chat's number in the slot.
TEST_F(CallChatTest, ANewerChatEndsTheRunningOne) {
  struct Case {
    const char* name;
    std::string next_piece;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a keep-alive follows",
       ": keep-alive\n\n",
       {R"(\[call-chat\] stopped after \d+ms \(1 chars\))"}},
      {"an event no chat acts on follows",
       sse("ping", "{}"),
       {R"(\[call-chat\] stopped after \d+ms \(1 chars\))"}},
  };
  // Two chats run in each case: numbers 1 and 2 in the first, 3 and 4 in the second, so the second
  // chat's number is 2 and then 4.
  std::uint64_t number = 0;  // of the chats so far
  std::uint64_t channel_id = 400;
  for (const auto& c : cases) {
    mark_log();
    const std::uint64_t first_channel = ++channel_id, second_channel = ++channel_id;
    const std::uint64_t second_number = number + 2;
    number += 2;
    // These two promises fix the order. The first chat's next piece is held until the second
    // request has arrived, by which time the second chat has taken the slot. The second reply is
    // held until the first chat has ended, so the second is still running when the slot is read.
    std::promise<void> second_asked, first_ended;
    auto second_asked_f = second_asked.get_future().share();
    auto first_ended_f = first_ended.get_future().share();
    fake_.on("POST", path("first"),
             FakeReply::stream(200,
                               {{milliseconds(0), delta_block("A")},
                                {milliseconds(0), c.next_piece,
                                 [second_asked_f] { second_asked_f.wait_for(kWait); }}},
                               true));
    fake_.on("POST", path("second"), testing::FakeHandler([&](const RecordedRequest&) {
               second_asked.set_value();
               return FakeReply::stream(200, {{milliseconds(0), delta_block("B"),
                                               [first_ended_f] { first_ended_f.wait_for(kWait); }},
                                              {milliseconds(0), sse("done", "{}")}});
             }));
    Status first_result = err("not ended"), second_result = err("not ended");
    std::uint64_t slot_after_first = 0;
    std::thread first([&] {
      first_result = ask("first", first_channel);
      // Read straight after the first chat returns. Its release empties the slot only if its own
      // number is still there; in the first case it finds 2 instead of 1 and changes nothing.
      slot_after_first = chat_.active_call_chat();
      first_ended.set_value();
    });
    // The second chat may start only once the first is known to hold the slot. Started together,
    // they could take their numbers in the other order.
    ASSERT_TRUE(recorder_->wait_for(first_channel, 1)) << c.name;
    std::thread second([&] { second_result = ask("second", second_channel); });
    first.join();
    second.join();
    EXPECT_TRUE(first_result) << c.name << ": " << first_result.error();
    EXPECT_TRUE(second_result) << c.name << ": " << second_result.error();
    EXPECT_EQ(slot_after_first, second_number) << c.name << ": the second chat's number stays";
    EXPECT_THAT(recorder_->on(first_channel), ::testing::ElementsAre(delta("A"))) << c.name;
    EXPECT_THAT(recorder_->on(second_channel), ::testing::ElementsAre(delta("B"), kDone)) << c.name;
    // The order of the lines is certain here, because the second chat can't receive its done
    // before the first has returned.
    std::vector<std::string> log = c.log;
    log.push_back(R"(\[call-chat\] answered in \d+ms \(1 chars\))");
    expect_log(log, c.name);
    EXPECT_EQ(chat_.active_call_chat(), 0u);
  }
}

// A chat that finds the slot lost when a delta arrives ends at once with
// null, drops that delta and writes no log line: here the slot goes while
// the first delta of a chunk is being forwarded.
TEST_F(CallChatTest, ASlotLostAtADeltaEndsWithoutALogLine) {
  // A, B and done travel in one piece, so B is handled directly after A without a wait in between.
  // That brings the chat to the check at a delta rather than the one before a wait.
  fake_.on("POST", path("r"),
           FakeReply::stream(
               200, {{milliseconds(0), delta_block("A") + delta_block("B") + sse("done", "{}")}}));
  // Runs inside the sending of "A", so the slot is empty by the time "B" is handled. The stop also
  // wakes the transfer, but the chat has already noted how it ended and doesn't log itself as
  // stopped.
  recorder_->on_send([this](std::uint64_t) { chat_.stop_call_chat(); });
  const auto st = ask("r", 500);
  EXPECT_TRUE(st) << st.error();
  EXPECT_THAT(recorder_->on(500), ::testing::ElementsAre(delta("A")));
  // No mark was set in this test, so this requires the whole journal to be empty.
  expect_log({});
  EXPECT_EQ(chat_.active_call_chat(), 0u);
}

}  // namespace
}  // namespace tv::assistant
