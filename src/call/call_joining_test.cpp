// Starting a call, checking for a live one and querying the running call,
// against the fake service.
#include "call/call_joining.h"

#include <gtest/gtest.h>

#include <ctime>

#include "call/call_command_wiring.h"
#include "support/call_rig.h"
#include "support/page_call.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::CallRig;
using testing::FakeReply;

constexpr const char* kStart = "/api/interview/sessions";

std::string iso_utc(SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms.count()));
  return buf;
}

void end_running(CallRig& rig) {
  if (auto s = rig.engine->slot().take()) s->capture_stop->store(true);
}

TEST(CallStartRequest, RepliesOfTheServiceBecomeTheCallOrItsFailureText) {
  struct Case {
    int status;
    std::string body;
    std::string answer;  // the session id, or the failure text
    bool ok;
    std::string log;  // the failure's log line, or ""
  };
  const Case cases[] = {
      {200, R"({"data":{"session_id":"s-1","stt_context":{"terms":["a"]}}})", "s-1", true, ""},
      {299, R"({"data":{"session_id":"s_2"}})", "s_2", true, ""},
      {300, R"({"detail":"moved"})", "moved", false, "[interview] start failed: HTTP 300 moved"},
      {401, R"({"detail":["x"],"error":{"message":"bad token"}})", "bad token", false,
       "[interview] start failed: HTTP 401 bad token"},
      {422, R"({"detail":""})", "", false, "[interview] start failed: HTTP 422 "},
      {500, R"({"error":"boom"})", "couldn't start the session", false,
       "[interview] start failed: HTTP 500 couldn't start the session"},
      {500, "", "couldn't start the session", false,
       "[interview] start failed: HTTP 500 couldn't start the session"},
      {503, "<html>down</html>", "couldn't start the session", false,
       "[interview] start failed: HTTP 503 couldn't start the session"},
      {200, R"({"session_id":"top"})", "No session id in reply", false, ""},
      {200, R"({"data":{"session_id":""}})", "No session id in reply", false, ""},
      {200, R"({"data":{"session_id":7}})", "No session id in reply", false, ""},
      {200, R"({"data":{"session_id":"../x"}})", "No session id in reply", false, ""},
      {200, R"({"data":{"session_id":"a b"}})", "No session id in reply", false, ""},
      {200, "not json", "No session id in reply", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CallRig rig;
    rig.service.on("POST", kStart, FakeReply::json(c.status, c.body));
    auto answer = start_interview(*rig.engine, "coding");
    ASSERT_EQ(answer.ok(), c.ok);
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
    const auto sent = rig.service.requests_to(kStart);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"mode":"coding"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(sent[0].header("X-Client"), "desktop");
    EXPECT_FALSE(rig.engine->call_starting().load());
    if (c.ok) {
      auto s = rig.engine->current_call_session();
      ASSERT_TRUE(s);
      EXPECT_EQ(s->id, c.answer);
      EXPECT_EQ(s->stt_context.dump(), c.status == 200 ? R"({"terms":["a"]})" : "null");
      EXPECT_EQ(s->token.view(), "tok-123");
      bool logged = false;
      for (const auto& l : rig.journal.lines())
        logged |= l.starts_with("[interview] session started (mode=coding) in ");
      EXPECT_TRUE(logged);
      EXPECT_EQ(rig.journal.events_named("interview-started"),
                (std::vector<std::string>{Json(c.answer).dump()}));
      end_running(rig);
    } else {
      EXPECT_FALSE(rig.engine->current_call_session());
      std::size_t failures = 0;
      for (const auto& l : rig.journal.lines()) failures += l.starts_with("[interview] start");
      EXPECT_EQ(failures, c.log.empty() ? 0u : 1u);
      if (!c.log.empty()) {
        EXPECT_EQ(rig.journal.count_lines(c.log), 1u);
      }
    }
  }
}

TEST(CallStartRequest, GuardsBeforeAnyRequest) {
  CallRig rig;
  rig.service.on("POST", kStart, FakeReply::json(200, R"({"data":{"session_id":"g1"}})"));

  rig.token.reset();
  EXPECT_EQ(start_interview(*rig.engine, "coding").error(), "Sign in to Talvoruna first");
  EXPECT_FALSE(rig.engine->call_starting().load());

  rig.token = "tok-123";
  rig.engine->call_starting().store(true);  // another start is under way
  auto started = start_interview(*rig.engine, "coding");
  EXPECT_EQ(started.error(), "Already starting");
  EXPECT_EQ(started.code(), ErrorCode::AlreadyStarting);
  EXPECT_TRUE(rig.engine->call_starting().load()) << "left as its owner holds it";
  auto rejoin = check_live_call(*rig.engine, std::nullopt, false);
  EXPECT_EQ(rejoin.error(), "Already starting");
  EXPECT_EQ(rejoin.code(), ErrorCode::AlreadyStarting);
  rig.engine->call_starting().store(false);
  EXPECT_TRUE(rig.service.requests().empty());

  // The session the service names is still being stopped here.
  {
    auto guard = rig.engine->stopping().mark("g1");
    EXPECT_EQ(start_interview(*rig.engine, "coding").error(),
              "The last call is still saving. Try again in a moment.");
    EXPECT_EQ(rig.journal.count_lines("[interview] start refused: that call is still stopping"),
              1u);
    EXPECT_FALSE(rig.engine->current_call_session());
  }
  // Nothing listens at the address.
  rig.api_base = "http://127.0.0.1:1";
  auto unreachable = start_interview(*rig.engine, "coding");
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't reach Talvoruna: ")) << unreachable.error();
  bool logged = false;
  for (const auto& l : rig.journal.lines())
    logged |= l.starts_with("[interview] start failed after ") && l.ends_with("ms: connect");
  EXPECT_TRUE(logged);
  EXPECT_FALSE(rig.engine->call_starting().load());
  rig.api_base = rig.service.base_url();

  ASSERT_EQ(*start_interview(*rig.engine, "coding"), "g1");
  // A running call answers at once, whatever the mode.
  rig.service.clear_requests();
  EXPECT_EQ(*start_interview(*rig.engine, "meeting"), "g1");
  EXPECT_TRUE(rig.service.requests().empty());
  end_running(rig);
}

TEST(CallStartRequest, MeetingCallsAskForVoiceMemoryAlongsideTheStart) {
  CallRig rig;
  rig.service.on("POST", kStart, FakeReply::json(200, R"({"data":{"session_id":"v1"}})"));
  rig.service.on("GET", "/api/desktop/features",
                 FakeReply::json(200, R"({"data":{"voice_memory":true}})"));
  ASSERT_EQ(*start_interview(*rig.engine, "sales"), "v1");
  EXPECT_EQ(rig.service.requests_to("/api/desktop/features").size(), 1u);
  EXPECT_EQ(rig.journal.count_lines("[voice] memory on for this call"), 1u);
  EXPECT_EQ(rig.journal.count_lines("[voice] off: model not found"), 1u)
      << "the call was set up with voice memory on";
  end_running(rig);

  rig.service.on("POST", kStart, FakeReply::json(200, R"({"data":{"session_id":"v2"}})"));
  rig.service.clear_requests();
  ASSERT_EQ(*start_interview(*rig.engine, "coding"), "v2");
  EXPECT_TRUE(rig.service.requests_to("/api/desktop/features").empty());
  end_running(rig);
}

TEST(LiveCallCheck, WhatTheServiceReportsDecidesWhatHappens) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> named;
    bool ok;
    std::string failure;
    std::string log;  // "" for none
  };
  const std::string live =
      R"({"data":{"session_id":"L1","mode":"%s","started_by_client":"desktop"}})";
  auto with_mode = [&](const std::string& mode) {
    std::string b = live;
    b.replace(b.find("%s"), 2, mode);
    return b;
  };
  const Case cases[] = {
      {"no live call", 404, "{}", std::nullopt, true, "", ""},
      {"no live call, link named one", 404, "{}", "L9", true, "",
       "[interview] live call not rejoined (link named another: true, mode known: false)"},
      {"service fails", 500, "{}", std::nullopt, false, "HTTP 500",
       "[interview] couldn't check for a live call: HTTP 500"},
      {"body not JSON", 200, "oops", std::nullopt, false, "body",
       "[interview] couldn't check for a live call: body"},
      {"mode outside the six", 200, with_mode("webinar"), std::nullopt, true, "",
       "[interview] live call not rejoined (link named another: false, mode known: false)"},
      {"link names another call", 200, with_mode("sales"), "L2", true, "",
       "[interview] live call not rejoined (link named another: true, mode known: true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.service.on("GET", "/api/interview/sessions/active", FakeReply::json(c.status, c.body));
    auto r = check_live_call(*rig.engine, c.named, false);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok)
      EXPECT_FALSE(*r);
    else
      EXPECT_EQ(r.error(), c.failure);
    EXPECT_EQ(rig.journal.lines(),
              c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    EXPECT_FALSE(rig.engine->call_starting().load());
    EXPECT_FALSE(rig.engine->current_call_session());
  }
}

TEST(LiveCallCheck, AnOfferedCallIsRejoinedWhereItsSpeakersLeftOff) {
  CallRig rig;
  // Started 90 s ago; virtual time stands still until the call runs, so the
  // rejoin comes within the same second however slow the run.
  const std::string active =
      R"({"data":{"id":" live1 ","mode":"sales","started_by_client":"chrome","started_at":")" +
      iso_utc(rig.clock.system_now() - 90'100ms) + R"(","stt_context":{"k":1}}})";
  rig.service.on("GET", "/api/interview/sessions/active", FakeReply::json(200, active));
  rig.service.on("GET", "/api/interview/sessions/live1/state",
                 FakeReply::json(404, R"j({"data":{"lines":[{"label":"Speaker 2"},)j"
                                      R"j({"label":"Speaker 5 (part 3)"},{"label":"Alice"},)j"
                                      R"j({"label":"Speaker x"},{"text":"no label"}]}})j"));

  // The program's own check offers a call another client started.
  auto offered = check_live_call(*rig.engine, std::nullopt, true);
  ASSERT_TRUE(offered);
  EXPECT_FALSE(*offered);
  EXPECT_EQ(rig.journal.count_lines(
                "[interview] live call offered, not joined (mode=sales, started by chrome)"),
            1u);
  EXPECT_EQ(rig.journal.events_named("call-offer"),
            (std::vector<std::string>{R"({"session":"live1","mode":"sales"})"}));
  EXPECT_FALSE(rig.engine->current_call_session());

  // The user takes it up.
  bridge::CommandRegistry registry;
  register_call_commands(registry, rig.engine);
  auto wrong =
      testing::call_as_page(registry, rig.pool, "rejoin_interview", R"({"session":5})", "island");
  EXPECT_FALSE(wrong);
  EXPECT_EQ(rig.service.requests_to("/api/interview/sessions/active").size(), 1u);
  auto joined = testing::call_as_page(registry, rig.pool, "rejoin_interview",
                                      R"({"session":"live1"})", "island");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, R"("live1")");
  auto s = rig.engine->current_call_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mode, "sales");
  EXPECT_EQ(s->stt_context.dump(), R"({"k":1})");
  EXPECT_EQ(s->speaker_part, 3u) << "the highest part already in the transcript";
  bool logged = false;
  for (const auto& l : rig.journal.lines())
    logged |= l.starts_with(
        "[interview] rejoining a live call (mode=sales, started by chrome, 90s in) after ");
  EXPECT_TRUE(logged);
  const auto rejoined = rig.journal.events_named("interview-rejoined");
  ASSERT_EQ(rejoined.size(), 1u);
  EXPECT_EQ(Json::parse(rejoined[0])["elapsed_secs"], 90);
  std::vector<std::string> order;
  for (const auto& [e, p] : rig.journal.events())
    if (e == "interview-rejoined" || e == "interview-started") order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"interview-rejoined", "interview-started"}));
  // Asked again while it runs: the running call, without the service.
  rig.service.clear_requests();
  EXPECT_EQ(*testing::call_as_page(registry, rig.pool, "rejoin_interview", "{}", "island"),
            R"("live1")");
  EXPECT_TRUE(rig.service.requests().empty());
  end_running(rig);
}

TEST(InterviewState, QueriesTheRunningCallWithItsCursor) {
  CallRig rig;
  bridge::CommandRegistry registry;
  register_call_commands(registry, rig.engine);
  auto state = [&](const std::string& args) {
    auto r = testing::call_as_page(registry, rig.pool, "interview_state", args, "island");
    return r ? *r : "error: " + r.error();
  };
  EXPECT_EQ(state("{}"), "error: No call running");
  EXPECT_TRUE(rig.service.requests().empty());

  rig.begin("q1", "coding");
  const std::string path = "/api/interview/sessions/q1/state";
  struct Case {
    std::string args;
    std::string query;  // the request target's query, "" for none
    int status;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"{}", "", 200, R"({"data":{"cursor":4,"lines":[]}})", R"({"cursor":4,"lines":[]})"},
      {R"({"since":null})", "", 200, R"({"data":null})", "null"},
      {R"({"since":""})", "", 200, R"({"lines":[]})", R"({"lines":[]})"},
      {R"({"since":true})", "", 200, "[1,2]", "[1,2]"},
      {R"({"since":[1]})", "", 200, "{}", "{}"},
      {R"({"since":42})", "since=42", 200, "{}", "{}"},
      {R"({"since":"a b"})", "since=a+b", 200, "{}", "{}"},
      {"{}", "", 204, "", "error: body"},
      {"{}", "", 401, "{}", "error: HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    rig.service.clear_requests();
    rig.service.on("GET", path, FakeReply::json(c.status, c.body));
    EXPECT_EQ(state(c.args), c.answer);
    const auto sent = rig.service.requests_to(path);
    ASSERT_EQ(sent.size(), 1u);
    const std::string target = sent[0].target;
    const auto q = target.find('?');
    EXPECT_EQ(q == std::string::npos ? "" : target.substr(q + 1), c.query);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-123");
  }
  end_running(rig);
}

}  // namespace
}  // namespace tv::call
