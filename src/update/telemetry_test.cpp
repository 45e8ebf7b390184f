/*
 * Checks the telemetry code on two levels. The pure functions (classifying, JSON bodies, cutting)
 * are compared with exact texts, while the fixture's tests run real sender threads against a fake
 * HTTP service and look at what arrived. Because sending is asynchronous, these tests first wait,
 * either with wait_until_quiet for the threads to end or with wait_for for a request to arrive,
 * and only then count requests. The token and settings come from the fixture, which also counts
 * how often they are read.
 */
#include "update/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/command_dispatch.h"
#include "fake_service/fake_service.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/test_main_loop.h"
#include "support/x_session.h"

namespace tv::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;

TEST(ClassifyError, TheFirstGroupWhosePhraseAppearsDecides) {
  // Many texts hold phrases of two groups and so pin the order of the table. The sound server case
  // expects "network" although it starts with "Mic", because "connect" belongs to an earlier
  // group; "no display connection" beats "Clipboard" in the same way.
  const std::pair<std::string, std::string> cases[] = {
      {"Update check failed: timeout", "update"},
      {"update install failed: disk full", "update"},
      {"Mic error: could not connect to the sound server", "network"},
      {"Failed to send transcription request: dns error", "dns"},
      {"Failed to send transcription request: refused", "network"},
      {"Session TOKEN refused", "auth"},
      {"Authorization header missing", "auth"},
      {"not logged in", "auth"},
      {"key expired", "auth"},
      {"could not resolve host", "dns"},
      {"connection reset", "network"},
      {"Network is unreachable", "network"},
      {"microphone busy", "mic"},
      {"no default source", "mic"},
      {"Recording too short", "recording_short"},
      {"No speech detected (silence)", "unknown"},
      {"No speech detected", "unknown"},
      {"The microphone didn't capture any audio. Check your input device in System Settings → "
       "Sound.",
       "mic"},
      {"Clipboard error: busy — the text is in your History.", "clipboard"},
      {"Clipboard error: no display connection — the text is in your History.", "network"},
      {"Paste failed: no window", "paste"},
      {"", "unknown"},
      {"ÜBER NETWORK", "network"},
      {"TOKEN", "auth"},
      // Unicode lower-casing, not A to Z alone: the Kelvin sign becomes "k".
      {"TO\u212AEN", "auth"},
  };
  for (const auto& [message, category] : cases) {
    EXPECT_EQ(classify_error(message), category) << message;
  }
}

TEST(TelemetryBodies, KeysSortedOptionalFieldsLeftOutDurationsWithAFraction) {
  ErrorEvent e;
  e.error_type = "mic";
  e.error_message = "Mic error: \"x\"";
  e.app_version = "2.12.2";
  e.os_version = "Debian GNU/Linux 12 (bookworm)";
  e.app_mode = "stt";
  EXPECT_EQ(error_event_json(e),
            R"x({"app_mode":"stt","app_version":"2.12.2","error_message":"Mic error: \"x\"",)x"
            R"x("error_type":"mic","os_version":"Debian GNU/Linux 12 (bookworm)"})x");
  // A whole number of seconds must keep its fraction part, 12.0 and not 12. The new key also has
  // to appear between app_version and error_message to keep the byte order.
  e.audio_duration_seconds = 12.0;
  EXPECT_EQ(error_event_json(e),
            R"x({"app_mode":"stt","app_version":"2.12.2","audio_duration_seconds":12.0,)x"
            R"x("error_message":"Mic error: \"x\"","error_type":"mic",)x"
            R"x("os_version":"Debian GNU/Linux 12 (bookworm)"})x");
  e.audio_duration_seconds = 1.5;
  EXPECT_THAT(error_event_json(e), ::testing::HasSubstr(R"x("audio_duration_seconds":1.5,)x"));
  e.audio_duration_seconds = std::nan("");
  EXPECT_THAT(error_event_json(e), ::testing::HasSubstr(R"x("audio_duration_seconds":null,)x"));

  TranscriptionEvent s;
  // Gives exactly 20, expected below as 20.0, while the integer fields beside it are written
  // without a fraction.
  s.duration_seconds = 40000 / 2000.0;
  s.audio_size_bytes = 40000;
  s.response_time_ms = 812;
  s.language = "en";
  s.app_version = "2.12.2";
  s.os_version = "unknown";
  s.engine = "groq (fallback)";
  EXPECT_EQ(success_event_json(s),
            R"x({"app_version":"2.12.2","audio_size_bytes":40000,"duration_seconds":20.0,)x"
            R"x("engine":"groq (fallback)","language":"en","os_version":"unknown",)x"
            R"x("response_time_ms":812})x");
  s.duration_seconds = INFINITY;
  EXPECT_THAT(success_event_json(s), ::testing::HasSubstr(R"x("duration_seconds":null,)x"));
}

TEST(TelemetryBodies, PageMessagesAreCutTo2000Characters) {
  std::string message;
  for (int i = 0; i < 2500; ++i) message += "é";
  const std::string cut = cut_client_error(message);
  // Each "é" takes two bytes in UTF-8, so 2,000 characters are 4,000 bytes. A cut that counted
  // bytes would give 2,000 here.
  EXPECT_EQ(cut.size(), 4000u);
  EXPECT_EQ(cut_client_error("short"), "short");
  // Exactly at the limit nothing is lost.
  EXPECT_EQ(cut_client_error(std::string(2000, 'a')), std::string(2000, 'a'));
}

// The senders against the fake service, with a token store and settings
// of the test's own.
class TelemetryTest : public ::testing::Test {
 protected:
  // The functions capture the fixture and run on sender threads, so the fixture must live until
  // the senders have finished reading from it. That is also why the two counters are atomic.
  TelemetrySources sources() {
    TelemetrySources s;
    s.load_auth_token = [this]() -> Result<std::optional<SecretText>> {
      token_reads++;
      if (!token) return std::optional<SecretText>();
      return std::optional<SecretText>(SecretText(*token));
    };
    s.api_url = [this] {
      settings_reads++;
      // The extra slashes are deliberate: the tests expect plain "/api/telemetry/..." paths, so
      // the URL must be built from a trimmed base.
      return fake.base_url() + "//";
    };
    s.app_mode = [] { return std::string("ai_paste"); };
    s.os_version = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
    return s;
  }
  // The requests to `path`, once `n` have arrived (within a limit).
  std::vector<RecordedRequest> wait_for(const std::string& path, std::size_t n) {
    // Running out of time is not reported here. The caller gets whatever has arrived and has to
    // check the size itself.
    testing::wait_until([&] { return !(fake.requests_to(path).size() < n); },
                        std::chrono::milliseconds(10000), std::chrono::milliseconds(10));
    return fake.requests_to(path);
  }

  FakeService fake;
  std::optional<std::string> token = "tok.en-1";
  std::atomic<int> token_reads{0}, settings_reads{0};
};

TEST_F(TelemetryTest, AnErrorEventIsPostedWithTheTokenAndItsExactBody) {
  // Even a 500 answer must change nothing: the test expects exactly one request, so a retry would
  // show up as a second.
  fake.on("POST", "/api/telemetry/error", FakeReply::json(500, "{}"));
  Telemetry t(sources());
  t.send_error_event("Recording too short", 0.25);
  ASSERT_TRUE(t.wait_until_quiet(10s));
  auto reqs = fake.requests_to("/api/telemetry/error");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok.en-1");
  EXPECT_THAT(reqs[0].header("Content-Type"), ::testing::StartsWith("application/json"));
  // Telemetry's own code sets only Authorization and Content-Type on the request; this header and
  // the version header below come from the shared HTTP client setup.
  EXPECT_EQ(reqs[0].header("X-Client"), "desktop");
  EXPECT_EQ(reqs[0].header("X-App-Version"), "2.12.2");
  EXPECT_EQ(reqs[0].body,
            R"x({"app_mode":"ai_paste","app_version":"2.12.2","audio_duration_seconds":0.25,)x"
            R"x("error_message":"Recording too short","error_type":"recording_short",)x"
            R"x("os_version":"Debian GNU/Linux 12 (bookworm)"})x");
}

TEST_F(TelemetryTest, ASuccessEventCarriesItsFiguresAndEngine) {
  Telemetry t(sources());
  t.send_success_event(3.0, 12345, 640, "de", "soniox");
  ASSERT_TRUE(t.wait_until_quiet(10s));
  auto reqs = fake.requests_to("/api/telemetry/success");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"x({"app_version":"2.12.2","audio_size_bytes":12345,"duration_seconds":3.0,)x"
            R"x("engine":"soniox","language":"de","os_version":"Debian GNU/Linux 12 (bookworm)",)x"
            R"x("response_time_ms":640})x");
}

TEST_F(TelemetryTest, WithoutATokenNothingIsSentAndTheSettingsAreNotRead) {
  token.reset();
  Telemetry t(sources());
  t.send_error_event("Paste failed: x", std::nullopt);
  t.send_success_event(1, 2, 3, "en", "groq");
  ASSERT_TRUE(t.wait_until_quiet(10s));
  // One read for each of the two events shows that both senders ran and gave up at the missing
  // token, rather than never having started. The zero below shows that they stopped before asking
  // for the API address.
  EXPECT_EQ(token_reads.load(), 2);
  EXPECT_EQ(settings_reads.load(), 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TelemetryTest, AStalledServiceEndsTheSenderAfterFiveSecondsWhileTheCallerGoesOn) {
  FakeReply stall;
  stall.stall = testing::Stall::BeforeHeaders;
  fake.on("POST", "/api/telemetry/error", stall);
  Telemetry t(sources());
  const auto start = std::chrono::steady_clock::now();
  // The count is raised in this call, before the thread exists, so the check that follows does not
  // depend on how soon the thread gets to run.
  t.send_error_event("Mic error: device busy", std::nullopt);
  // The call came back while its event is still on its way.
  EXPECT_EQ(t.senders_running(), 1u);
  ASSERT_EQ(wait_for("/api/telemetry/error", 1).size(), 1u);
  EXPECT_EQ(t.senders_running(), 1u);
  ASSERT_TRUE(t.wait_until_quiet(15s));
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit is 5 seconds. The lower bound shows that the sender really waited and did not fail
  // early; the upper one leaves room for a slow machine.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 12s);
  fake.release_stalled();
}

TEST_F(TelemetryTest, SendersAreCappedAndStopCancelsThoseOnTheirWay) {
  FakeReply stall;
  stall.stall = testing::Stall::BeforeHeaders;
  fake.on("POST", "/api/telemetry/error", stall);
  Telemetry t(sources(), 2);
  for (int i = 0; i < 3; ++i) t.send_error_event("e" + std::to_string(i), std::nullopt);
  // With a cap of 2, the first two events take the slots and the third is dropped inside its send
  // call. Neither slot can come free meanwhile, because the service holds back its answers.
  EXPECT_EQ(t.senders_running(), 2u);
  ASSERT_EQ(wait_for("/api/telemetry/error", 2).size(), 2u);
  t.stop(10s);
  EXPECT_EQ(t.senders_running(), 0u);
  // After the stop, events are dropped.
  t.send_error_event("late", std::nullopt);
  EXPECT_EQ(t.senders_running(), 0u);
  fake.release_stalled();
  // Still the first two requests: neither the event over the cap nor the one sent after the stop
  // was queued for later.
  EXPECT_EQ(fake.requests_to("/api/telemetry/error").size(), 2u);
}

TEST_F(TelemetryTest, TheSenderOutlivesTheTelemetryObjectSafely) {
  fake.on("POST", "/api/telemetry/error", FakeReply::json(200, "{}"));
  {
    Telemetry t(sources());
    t.send_error_event("Update install failed: x", std::nullopt);
  }
  // The Telemetry object is gone by now, so the request can only come from a thread that kept the
  // shared state alive. A sender reads its sources before it posts, so once the request is here it
  // no longer needs the fixture's functions.
  EXPECT_EQ(wait_for("/api/telemetry/error", 1).size(), 1u);
}

TEST_F(TelemetryTest, ThePageCommandAnswersNullAtOnceAndSendsTheCutMessage) {
  auto telemetry = std::make_shared<Telemetry>(sources());
  testing::TestMainLoop loop;
  TaskPool pool("telemetry-test", 1);
  bridge::CommandRegistry registry;
  // The subsystem is a temporary and is destroyed at the end of this statement; the registered
  // command works on through its own shared_ptr.
  TelemetrySubsystem(telemetry).register_commands(registry);
  std::string message;
  for (int i = 0; i < 2500; ++i) message += "ü";
  auto reply = testing::call_as_page(registry, pool, "report_client_error_cmd",
                                     nlohmann::json{{"message", message}}.dump(), "dashboard");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  ASSERT_TRUE(telemetry->wait_until_quiet(10s));
  auto reqs = fake.requests_to("/api/telemetry/error");
  ASSERT_EQ(reqs.size(), 1u);
  const auto body = nlohmann::json::parse(reqs[0].body);
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "ü";
  EXPECT_EQ(body["error_message"], want);
  // A page's report has no recording behind it, so the duration is left out altogether and not
  // sent as null.
  EXPECT_FALSE(body.contains("audio_duration_seconds"));

  for (const char* bad : {"{}", R"x({"message":5})x", R"x({"message":null})x"}) {
    auto refused =
        testing::call_as_page(registry, pool, "report_client_error_cmd", bad, "dashboard");
    EXPECT_FALSE(refused) << bad;
  }
  // Waits again before counting, so that a sender wrongly started by a refused call would have had
  // time to post.
  ASSERT_TRUE(telemetry->wait_until_quiet(10s));
  EXPECT_EQ(fake.requests_to("/api/telemetry/error").size(), 1u);
}

}  // namespace
}  // namespace tv::update
