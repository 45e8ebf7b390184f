// How a run ended reaches the service: the real program is killed with
// SIGKILL on a private X display; the next launch logs the end without a
// normal quit, and its diagnostic log upload posts that line to the fake
// service, with the personal data and the sign-in token of the log masked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_service/fake_service.h"
#include "support/program_home.h"
#include "support/program_world.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tv::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr std::string_view kUncleanEnd =
    "previous run ended without a normal quit (crash, force quit, or the computer shut down)";

TEST(DiagnosticsEndToEnd, AKilledRunIsLoggedAtTheNextStartAndUploadedMasked) {
  ProgramWorld world(false);
  ASSERT_EQ(world.problem(), "");
  FakeService& fake = *world.fake;
  fake.on("POST", "/api/telemetry/events", FakeReply::json(200, "{}"));
  const ProgramHome& home = *world.home;
  const fs::path log = home.log();
  const std::vector<std::string> env = world.env();
  const std::string exe = ProgramWorld::program();
  auto log_has = [&](std::string_view text) {
    return read_text(log).find(text) != std::string::npos;
  };

  {
    ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
    ASSERT_TRUE(eventually([&] { return log_has("[app] launched"); }, 30s)) << read_text(log);
    ASSERT_TRUE(eventually([&] { return read_text(home.config() / "running") == "2.12.2"; }))
        << read_text(log);
    ::kill(program.pid(), SIGKILL);
    program.wait_exit();
  }
  EXPECT_FALSE(log_has(kUncleanEnd));
  EXPECT_EQ(read_text(home.config() / "running"), "2.12.2");
  // A line the killed run had written, with what must never leave the
  // machine: the e-mail address, the token and the home folder.
  const std::string token = "e2e-header.e2e-payload.e2e-signature";
  const std::string home_folder = (home.dir() / "home").string();
  {
    std::string text = read_text(log);
    text +=
        "2026-03-01T10:00:00.000Z v2.12.2 [account] signed in as alex.smith@example.com "
        "(Bearer " +
        token + ", link talvoruna://auth?token=" + token + ") in " + home_folder + "/Documents\n";
    write_text(log, text);
  }

  ChildProcess program({exe}, env, false, ChildProcess::Env::kOnly);
  ASSERT_TRUE(eventually([&] { return log_has(kUncleanEnd); }, 30s)) << read_text(log);
  // The first pass comes 15 s after the start.
  std::vector<RecordedRequest> posts;
  ASSERT_TRUE(eventually(
      [&] {
        posts = fake.requests_to("/api/telemetry/events");
        for (const auto& p : posts)
          if (p.body.find(kUncleanEnd) != std::string::npos) return true;
        return false;
      },
      60s))
      << read_text(log);
  std::string bodies;
  for (const auto& p : posts) {
    EXPECT_EQ(p.header("Authorization"), "Bearer " + token);
    bodies += p.body;
  }
  // The link's query runs to its end, the bracket after it included.
  EXPECT_THAT(bodies, HasSubstr(R"x("msg":"signed in as <email> (Bearer <token>, link )x"
                                R"x(talvoruna://auth?<redacted> in ~/Documents")x"));
  for (const std::string& secret : {std::string("alex.smith"), std::string("example.com"), token,
                                    std::string("e2e-signature"), home_folder})
    EXPECT_THAT(bodies, Not(HasSubstr(secret))) << secret;
  const auto first = nlohmann::json::parse(posts.front().body);
  EXPECT_EQ(first["app_version"], "2.12.2");
  EXPECT_THAT(first["device_id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  bool found = false;
  for (const auto& p : posts) {
    const auto body = nlohmann::json::parse(p.body);
    for (const auto& e : body["events"]) {
      if (e["msg"].get<std::string>() == kUncleanEnd) {
        found = true;
        EXPECT_EQ(e["tag"], "app");
        EXPECT_TRUE(e["num"].is_null());
      }
    }
  }
  EXPECT_TRUE(found);
  // The cursor has moved on past what was sent.
  EXPECT_TRUE(eventually([&] { return fs::exists(home.config() / "log_upload_cursor.json"); }));
}

}  // namespace
