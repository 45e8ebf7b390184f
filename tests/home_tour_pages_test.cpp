// The home page and the guided tour in Debian's Chromium (Playwright) over
// the browser page host, with the program's commands over a prepared
// history and recordings folder and the shell's windows in memory. The
// pages send the sign-in token only to the program's own service bases, so
// the fake answers at the build's loopback staging address, as for the
// other dashboard pages.
#include <gtest/gtest.h>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(HomeAndTourPagesAtStagingAddress, RecentItemsCallSetupAndTheTourToItsEnd) {
  testing::PageProbe probe("home_tour_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config" / "com.talvoruna.desktop").string()};
  });
  // The probe first waits its turn for the staging address, which the other
  // tests of code that reads its address from the settings hold one at a time.
  const bool started = probe.read_until_said({"BASE", "TOKEN"}, 300s);
  ASSERT_NE(probe.last_line(), "FAIL trusted port")
      << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
  ASSERT_TRUE(started) << "the probe did not start";

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  const auto checks = testing::run_node_checks(
      "home_tour.mjs", {probe.said("BASE"), probe.said("TOKEN"), shots}, probe.env(), 180s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(), 0);
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures);
  EXPECT_GT(checks.passed, 0);
}

}  // namespace
}  // namespace tv
