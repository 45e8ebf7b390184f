// A mandatory update reaches the program through the floating button's own
// update check: the page sees `mandatory` in the endpoint's answer, sets the
// update-required flag and opens the dashboard; a dictation started from
// the button is then refused. Runs the real program on a private X display
// against the fake service, which also answers as the update endpoint (a
// test build's updater base is the loopback staging address).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "fake_service/fake_service.h"
#include "support/program_world.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

using namespace std::chrono_literals;
using namespace tv::testing;

namespace {

TEST(UpdateRequiredEndToEnd, AMandatoryUpdateSetTheFlagOpensTheDashboardAndStopsDictation) {
  ProgramWorld world(false);
  ASSERT_EQ(world.problem(), "");
  XSession& x = world.x;
  world.fake->on("GET", "/api/auth/me",
                 FakeReply::json(200, R"({"data":{"email":"e2e@example.test"}})"));
  // Offered, but never downloadable here: the launch check logs its failed
  // download and installs nothing.
  world.fake->on("GET", "/api/desktop/update/linux-x86_64",
                 FakeReply::json(200, R"({"version":"2.13.0","url":")" + world.fake->base_url() +
                                          R"(/pkg","signature":"c2ln","mandatory":true})"));
  const std::filesystem::path log = world.home->log();
  ChildProcess program({ProgramWorld::program()}, world.env(), false, ChildProcess::Env::kOnly);

  ASSERT_TRUE(
      eventually([&] { return x.window_facts("Talvoruna Float").map_state == "IsViewable"; }, 30s))
      << read_text(log);
  // The page's check carries the stored token.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& r : world.fake->requests_to("/api/desktop/update/linux-x86_64"))
          if (r.header("Authorization") == "Bearer e2e-header.e2e-payload.e2e-signature")
            return true;
        return false;
      },
      30s))
      << "the page never checked\n"
      << [&] {
           std::string seen;
           for (const auto& r : world.fake->requests())
             seen += r.method + " " + r.target +
                     " auth=" + r.header("Authorization").substr(0, 12) + "\n";
           return seen + read_text(log);
         }();
  // The dashboard's window is the one visible window of that name.
  auto dashboard_shown = [&] {
    return capture_output({"xdotool", "search", "--onlyvisible", "--name", "^Talvoruna$"}, x.env())
               .find_first_of("0123456789") != std::string::npos;
  };
  ASSERT_TRUE(eventually(dashboard_shown, 30s))
      << "the dashboard never opened\n"
      << capture_output({"xdotool", "search", "--name", "Talvoruna"}, x.env()) << read_text(log);

  const std::string ids =
      capture_output({"xdotool", "search", "--name", "^Talvoruna Float$"}, x.env());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ids, m, std::regex("([0-9]+)"))) << ids;
  ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", m[1].str(), "32", "35", "click", "1"}), 0);
  const std::regex refused(R"(\[press #\d+\] ignored: app update required)");
  EXPECT_TRUE(eventually([&] { return std::regex_search(read_text(log), refused); }))
      << read_text(log);
}

}  // namespace
