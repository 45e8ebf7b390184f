/*
 * Calls name_speakers and name_record_speakers through a command registry and checks the requests
 * a fake service received, the answers and the log lines. NamingRig's callbacks read its own
 * fields, so a test changes the running call, the stored token or the base address by assigning a
 * field before the next command. A rig starts without a call, and start_call gives it one. Each
 * LogCapture is created before the commands whose lines it is to collect.
 */
#include "assistant/speaker_names.h"

#include <gtest/gtest.h>

#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "runtime/task_pool.h"
#include "support/log_capture.h"
#include "support/page_call.h"

namespace tv::assistant {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::LogCapture;

// The callbacks capture `this`, so a rig must not be copied or moved once it is built.
struct NamingRig {
  FakeService fake;
  TaskPool pool{"names-test", 2};
  std::shared_ptr<call::CallSession> session;
  std::optional<std::string> token = "tok-stored";
  // Initialised from fake, which has to be declared first.
  std::string api_base = fake.base_url();
  bridge::CommandRegistry registry;

  // One limit serves both requests. The default is far above what a fake reply needs, and the
  // time-limit test passes a short one.
  explicit NamingRig(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    SpeakerNamesParts parts;
    parts.running_timeout = limit;
    parts.record_timeout = limit;
    parts.current_call = [this] { return session; };
    parts.token = [this]() -> Result<SecretText> {
      if (!token) return err(std::string(call::kSignInFirst));
      return SecretText(*token);
    };
    parts.api_base = [this] { return api_base; };
    SpeakerNamesSubsystem(std::move(parts)).register_commands(registry);
  }
  // Members are destroyed in reverse order, so the registry, token and session would go before the
  // pool. Shutting the pool down first keeps a task from using them.
  ~NamingRig() { pool.shutdown(); }

  // The base is a parameter so that a call can live at another address than api_base.
  void start_call(std::string base) {
    session = std::make_shared<call::CallSession>();
    session->id = "s-1";
    session->api_base = std::move(base);
    // Differs from "tok-stored", so the Authorization header tells which of the two tokens a
    // command used.
    session->token = SecretText("tok-call");
    session->http = std::make_shared<const http::Client>(*call::call_http_client());
  }
  Result<std::string> call(const std::string& command, const std::string& args) {
    return testing::call_as_page(registry, pool, command, args, "island");
  }
};

// Both commands send the names exactly as the page gave them, count in
// their log line the names that are not blank (Unicode white space), and
// let the status alone decide.
TEST(SpeakerNames, TheNamesGoOutUnchangedAndTheStatusDecides) {
  // The second row's no-break space, ideographic space and line separator are all White_Space, so
  // nothing is counted. In the third, " Ann " and "Bo" followed by a zero-width space both count,
  // and "Speaker 2" comes first so that sorted keys would be noticed. The statuses 299 and 300 lie
  // on either side of the limit of success.
  struct Case {
    const char* names;
    int status;
    std::size_t counted;
  } cases[] = {
      {R"({})", 200, 0},
      {R"({"Speaker 1":"","Speaker 2":"  ","Speaker 3":"\u00a0\u3000\u2028"})", 200, 0},
      {R"({"Speaker 2":" Ann ","Speaker 1":"Bo\u200b"})", 299, 2},
      {R"({"Speaker 1":"Ann"})", 300, 1},
      {R"({"Speaker 1":"Ann"})", 401, 1},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, so that its requests are just this row's two, the running call's
    // first.
    NamingRig rig;
    rig.start_call(rig.fake.base_url());
    rig.fake.on("PUT", "/api/interview/sessions/s-1/speakers", FakeReply::json(c.status, "{}"));
    rig.fake.on("PUT", "/api/interview/records/r-1/speakers", FakeReply::json(c.status, "{}"));
    LogCapture log;
    const std::string args = std::string(R"({"names":)") + c.names + "}";
    const auto running = rig.call("name_speakers", args);
    const auto saved =
        rig.call("name_record_speakers", R"({"id":"r-1","names":)" + std::string(c.names) + "}");
    const bool ok = c.status >= 200 && c.status <= 299;
    for (const auto* r : {&running, &saved}) {
      if (ok) {
        ASSERT_TRUE(*r) << c.names << " " << c.status << ": " << r->error();
        EXPECT_EQ(**r, "null");
      } else {
        ASSERT_FALSE(*r) << c.names << " " << c.status;
        EXPECT_EQ(r->error(), "Couldn't save the names — try again.");
      }
    }
    const auto sent = rig.fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-call");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-stored");
    for (const auto& r : sent) {
      // The same members with the same texts in the same order.
      EXPECT_EQ(json::Json::parse(r.body).dump(), json::Json::parse(args).dump()) << c.names;
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    const std::string n = std::to_string(c.counted), st = std::to_string(c.status);
    EXPECT_EQ(log.lines("[interview] named"),
              (std::vector<std::string>{
                  "[interview] named " + n + " speaker(s) (HTTP " + st + ")",
                  "[interview] named " + n + " speaker(s) on a saved call (HTTP " + st + ")"}));
  }
}

// What the page's record id holds stays inside its one path segment.
TEST(SpeakerNames, TheRecordIdIsOnePathSegment) {
  NamingRig rig;
  // No reply is registered and the results are dropped; only the requested targets matter.
  for (const char* id : {"a/b?c", ".."})
    (void)rig.call("name_record_speakers", std::string(R"({"id":")") + id + R"(","names":{}})");
  const auto sent = rig.fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/interview/records/a%2Fb%3Fc/speakers");
  EXPECT_EQ(sent[1].target, "/api/interview/records/%2E%2E/speakers");
}

TEST(SpeakerNames, WithoutACallOrATokenNothingIsSentOrLogged) {
  NamingRig rig;
  rig.token.reset();
  LogCapture log;
  const auto running = rig.call("name_speakers", R"({"names":{"Speaker 1":"Ann"}})");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "No meeting is running");
  const auto saved = rig.call("name_record_speakers", R"({"id":"r-1","names":{}})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Sign in to Talvoruna first");
  // A value that is not a text is refused before anything is sent.
  rig.start_call(rig.fake.base_url());
  // A call is running by now, so the number among the names is the only thing left to stop this
  // request.
  EXPECT_FALSE(rig.call("name_speakers", R"({"names":{"Speaker 1":1}})"));
  EXPECT_TRUE(rig.fake.requests().empty());
  EXPECT_TRUE(log.lines("[interview]").empty());
}

// The running call's request goes where the call started, with its token,
// whatever the settings say now; a failed connection is the client's text.
TEST(SpeakerNames, TheRunningCallKeepsItsOwnAddressAndToken) {
  NamingRig rig;
  // Two services tell the addresses apart: the call lives at this one, while the rig's api_base
  // points to its own fake.
  FakeService other;
  other.on("PUT", "/api/interview/sessions/s-1/speakers", FakeReply::json(204, ""));
  rig.start_call(other.base_url());
  // With the stored token gone, success shows that the session's token was enough.
  rig.token.reset();
  EXPECT_TRUE(rig.call("name_speakers", R"({"names":{}})"));
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(rig.fake.requests().empty());

  // Replaces the session with one whose address is expected to refuse the connection.
  rig.start_call("http://127.0.0.1:1");
  LogCapture log;
  const auto r = rig.call("name_speakers", R"({"names":{}})");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(log.lines("[interview]").empty());
}

// A service that never answers fails either command at its time limit,
// with the client's text and no log line.
TEST(SpeakerNames, NoAnswerInTimeIsAFailureWithoutALogLine) {
  NamingRig rig(std::chrono::milliseconds(300));
  FakeReply silent = FakeReply::json(200, "{}");
  // With the headers held back the client never gets a status, so put_names returns the client's
  // error before it reaches the log line.
  silent.stall = testing::Stall::BeforeHeaders;
  rig.fake.on("PUT", "/api/interview/sessions/s-1/speakers", silent);
  rig.fake.on("PUT", "/api/interview/records/r-1/speakers", silent);
  rig.start_call(rig.fake.base_url());
  LogCapture log;
  // The two commands time out by different means: the first by the limit on its request, the
  // second by the one on its client.
  for (const auto& [command, args] :
       {std::pair{"name_speakers", R"({"names":{}})"},
        std::pair{"name_record_speakers", R"({"id":"r-1","names":{}})"}}) {
    const auto r = rig.call(command, args);
    ASSERT_FALSE(r) << command;
    EXPECT_FALSE(r.error().empty()) << command;
  }
  // Lets go of the replies still held back before the rig and its service are torn down.
  rig.fake.release_stalled();
  EXPECT_TRUE(log.lines("[interview]").empty());
}

}  // namespace
}  // namespace tv::assistant
