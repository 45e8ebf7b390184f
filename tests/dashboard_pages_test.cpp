// The dashboard's pages in Debian's Chromium (Playwright) over the browser
// page host, with the program's settings and account commands and the fake
// service's journal. The pages send the sign-in token only to the program's
// own service bases, so the fake answers at the build's loopback staging
// address: these tests must listen there and wait for it like the other
// tests of code that takes its address from the settings.
#include <gtest/gtest.h>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

// Runs the browser check `script` of frontend/e2e against the probe; the
// number of checks that passed, with every failure and a clean end of both
// children checked here.
int run_browser_check(const std::string& script) {
  testing::PageProbe probe("dashboard_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config" / "com.talvoruna.desktop").string()};
  });
  // The probe first waits its turn for the staging address, which the other
  // tests of code that reads its address from the settings hold one at a time.
  const bool started = probe.read_until_said({"BASE", "TOKEN"}, 300s);
  EXPECT_NE(probe.last_line(), "FAIL trusted port")
      << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
  EXPECT_TRUE(started) << "the probe did not start";
  if (!started) return -1;

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  const auto checks = testing::run_node_checks(
      script, {probe.said("BASE"), probe.said("TOKEN"), shots}, probe.env(), 180s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(), 0);
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures);
  return checks.passed;
}

TEST(DashboardPagesAtStagingAddress, EveryPageTheJournalInTwoWindowsAndTheUpdateScreen) {
  EXPECT_EQ(run_browser_check("dashboard.mjs"), 57);
}

// A support message reaches the fake ("Bug: Hello"), a 429 shows its
// sentence, and the account page offline shows the initials "YA".
TEST(DashboardPagesAtStagingAddress, SupportMessageItsRefusalAndTheAccountOffline) {
  EXPECT_EQ(run_browser_check("account_support.mjs"), 31);
}

}  // namespace
}  // namespace tv
