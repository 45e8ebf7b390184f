#include "update/log_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tv::update {
namespace {

constexpr const char* kTs = "2026-03-01T10:00:00.000Z";

std::string line(std::string_view version, std::string_view message, std::string ts = kTs) {
  return ts + " " + std::string(version) + " " + std::string(message) + "\n";
}

std::vector<LogEvent> events_of(const PreparedLog& p) {
  std::vector<LogEvent> out;
  for (const auto& b : p.batches) out.insert(out.end(), b.events.begin(), b.events.end());
  return out;
}

TEST(LogEvents, OnlyCompleteLinesAreReadAndTheConsumedLengthEndsAfterTheLastLineFeed) {
  std::string launch;
  EXPECT_EQ(prepare_log_events(std::string(1000, 'x'), launch, std::nullopt).consumed, 0u);
  const std::string two = line("v2.12.2", "[app] one") + line("v2.12.2", "[app] two");
  const std::string chunk = two + "2026-03-01T10:00:01.000Z v2.12.2 [app] cut";
  PreparedLog p = prepare_log_events(chunk, launch, std::nullopt);
  EXPECT_EQ(p.consumed, two.size());
  auto ev = events_of(p);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].msg, "two");
}

TEST(LogEvents, EachLineIsReadByItsRules) {
  struct Case {
    std::string text;  // one line without its line feed
    std::optional<LogEvent> event;
  };
  auto ev = [](std::string tag, std::optional<std::uint64_t> num, std::string msg) {
    return LogEvent{kTs, "unknown", std::move(tag), num, std::move(msg)};
  };
  const std::string ts = kTs;
  const std::vector<Case> cases = {
      {ts + " v2.12.2 [press #12] pressed", ev("press", 12, "pressed")},
      {ts + " v2.12.2 [rec #+7] saved", ev("rec", 7, "saved")},
      {ts + " v2.12.2 [rec #-7] saved", ev("rec", std::nullopt, "saved")},
      {ts + " v2.12.2 [rec #] saved", ev("rec", std::nullopt, "saved")},
      {ts + " v2.12.2 [rec #12a] saved", ev("rec", std::nullopt, "saved")},
      {ts + " v2.12.2 [rec #1 #2] saved", ev("rec", std::nullopt, "saved")},
      {ts + " v2.12.2 [rec #18446744073709551615] x", ev("rec", 18446744073709551615ull, "x")},
      {ts + " v2.12.2 [rec #18446744073709551616] x", ev("rec", std::nullopt, "x")},
      {ts + " v2.12.2 [history-sync] ", ev("history-sync", std::nullopt, "")},
      {ts + " v2.12.2 [app] with\r", ev("app", std::nullopt, "with")},
      {ts + " v2.12.2 [app]", std::nullopt},
      {ts + " v2.12.2 app] no bracket", std::nullopt},
      {ts + " v2.12.2 ", std::nullopt},
      {ts + " v2.12.2", std::nullopt},
      {"continuation-of-a-message", std::nullopt},
      {"2026-03-01T10:00:00.000 v2.12.2 [app] no Z", std::nullopt},
      {ts + " v2.12.2 [" + std::string(33, 't') + "] long tag", std::nullopt},
      {ts + " v2.12.2 [" + std::string(32, 't') + "] tag",
       ev(std::string(32, 't'), std::nullopt, "tag")},
      {ts + " v2.12.2 [] empty tag", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string launch;
    PreparedLog p = prepare_log_events(c.text + "\n", launch, std::nullopt);
    EXPECT_EQ(p.consumed, c.text.size() + 1);
    auto got = events_of(p);
    if (!c.event) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.event);
    }
  }
}

TEST(LogEvents, LaunchLinesSetTheMarkerFromTheirOwnLineOn) {
  std::string launch;
  const std::string chunk =
      line("v2.12.2", "[app] before") +
      line("v2.12.2", "[app] launched v2.12.2 on Linux", "2026-03-01T11:00:00.000Z") +
      line("v2.12.2", "[app] after") + line("v2.12.2", "[app] relaunched") +
      line("v2.12.2", "[rec] launched", "2026-03-01T12:00:00.000Z");
  auto ev = events_of(prepare_log_events(chunk, launch, std::nullopt));
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].launch, "unknown");
  EXPECT_EQ(ev[1].launch, "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(ev[2].launch, "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(ev[4].launch, "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(launch, "2026-03-01T11:00:00.000Z");

  std::string earlier = "2026-02-01T00:00:00.000Z";
  auto carried = events_of(prepare_log_events(line("v2.12.2", "[app] x"), earlier, std::nullopt));
  EXPECT_EQ(carried[0].launch, "2026-02-01T00:00:00.000Z");
}

TEST(LogEvents, BatchesFollowTheVersionOfConsecutiveLines) {
  std::string launch;
  const std::string chunk = line("v2.11.0", "[app] a") + line("v2.12.2", "[app] b") +
                            line("v2.12.2", "[app] c") + line("vv2.11.0", "[app] d");
  PreparedLog p = prepare_log_events(chunk, launch, std::nullopt);
  ASSERT_EQ(p.batches.size(), 3u);
  EXPECT_EQ(p.batches[0].version, "2.11.0");
  EXPECT_EQ(p.batches[1].version, "2.12.2");
  EXPECT_EQ(p.batches[1].events.size(), 2u);
  EXPECT_EQ(p.batches[2].version, "2.11.0");
}

TEST(LogEvents, PersonalDataIsMasked) {
  const std::optional<std::string> profile = "/home/alex";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
  struct Case {
    std::string msg, masked;
  };
  const std::vector<Case> cases = {
      {"saved /home/alex/a.ogg and /home/alex/b", "saved ~/a.ogg and ~/b"},
      {"/HOME/alex stays", "/HOME/alex stays"},
      {"mic \"Alex’s Headset\" chosen", "mic \"<name>’s Headset\" chosen"},
      {"mic \"Mary Ann's USB Mic\" chosen", "mic \"<name>'s USB Mic\" chosen"},
      {"mic \"Alex's\" at the end", "mic \"Alex's\" at the end"},
      {"Alex's \"Headset\"", "Alex's \"Headset\""},
      {"\"A's x\" \"B’s y\" \"C's z", "\"<name>'s x\" \"<name>’s y\" \"C's z"},
      {"signed in as alex@example.com, welcome", "signed in as <email> welcome"},
      {"to alex@example.com.", "to <email>"},
      {"a@b no dot", "a@b no dot"},
      {"first.last@host", "<email>"},
      {"x.y@ reversed", "<email> reversed"},
      {"  two  blanks  ", "  two  blanks  "},
      {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer <token>"},
      {"bearer xyz", "bearer <token>"},
      {"the token " + token + " leaked", "the token <token> leaked"},
      {"link talvoruna://auth?token=secret&x=1 opened", "link talvoruna://auth?<redacted> opened"},
      {"link \"TALVORUNA://auth#code=s\"", "link \"TALVORUNA://auth#<redacted>\""},
      {"link talvoruna://open-dashboard", "link talvoruna://open-dashboard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_log_message(c.msg, profile, token), c.masked) << c.msg;
  }
  EXPECT_EQ(mask_log_message("/home/alex", std::nullopt), "/home/alex");
  EXPECT_EQ(mask_log_message("/home/alex", std::string()), "/home/alex");
}

// The same personal data in the other forms a line may carry it in: each
// is decoded first, then matched.
TEST(LogEvents, EncodedAndEscapedFormsAreMaskedToo) {
  const std::optional<std::string> profile = "/home/alex";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
  const std::string earlier = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvbGQifQ.b2xkc2ln";
  struct Case {
    std::string msg, masked;
  };
  const std::vector<Case> cases = {
      // The home folder.
      {"file:///home/alex/a.ogg", "file://~/a.ogg"},
      {"path=%2Fhome%2Falex%2Fa.ogg", "path=~/a.ogg"},
      {"path=%2fhome%2falex", "path=~"},
      {R"({"path":"\/home\/alex\/a.ogg"})", R"({"path":"~/a.ogg"})"},
      {"saved //home//alex///b", "saved /~///b"},
      {"twice %252Fhome%252Falex", "twice ~"},
      {"/home/alexandra", "~andra"},
      {"/homes/alex and /home alex stay", "/homes/alex and /home alex stay"},
      // E-mail addresses.
      {"invite sent to alex%40example.com", "invite sent to <email>"},
      {R"(to "alex\u0040example.com")", "to <email>"},
      // Credentials in the query of any address.
      {"GET https://auth.example/cb?code=4/0Ab-x&state=1 done",
       "GET https://auth.example/cb?code=<redacted>&state=1 done"},
      {"PUT https://s3.example/b/r1?X-Amz-Credential=AK%2F1&X-Amz-Signature=9f0e&X-Amz-Date=2",
       "PUT https://s3.example/b/r1?X-Amz-Credential=<redacted>&X-Amz-Signature=<redacted>&X-Amz-"
       "Date=2"},
      {"ws://host/x?token=abc123#frag", "ws://host/x?token=<redacted>#frag"},
      {"config key=sk-live-1, ok", "config key=<redacted>, ok"},
      {"refresh_token=r.t.x;", "refresh_token=<redacted>;"},
      {"monkey=1 keys=2 code= empty", "monkey=1 keys=2 code= empty"},
      // Any signed token, also one of an earlier sign-in.
      {"old " + earlier + " seen", "old <token> seen"},
      {"short h.eyJzdWIiOiJ1c2VyLTEifQ.s", "short <token>"},
      {"version 2.12.2 and a.b.c stay", "version 2.12.2 and a.b.c stay"},
      // Program links in their encoded form.
      {"opened talvoruna%3A%2F%2Fauth%3Ftoken%3Dsecret", "opened talvoruna://auth?<redacted>"},
      {"opened talvoruna%3A%2F%2Fopen-dashboard", "opened talvoruna://open-dashboard"},
      // Nothing to decode, nothing changed.
      {"50% done, 100%", "50% done, 100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_log_message(c.msg, profile, token), c.masked) << c.msg;
  }
}

TEST(LogEvents, MaskingReachesTheMessageOnlyNotTheTag) {
  std::string launch;
  auto ev = events_of(prepare_log_events(line("v2.12.2", "[a@b.c] x@y.z"), launch, std::nullopt));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].tag, "a@b.c");
  EXPECT_EQ(ev[0].msg, "<email>");
}

}  // namespace
}  // namespace tv::update
