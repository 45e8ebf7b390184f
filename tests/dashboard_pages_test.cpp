// The dashboard's pages in Debian's Chromium (Playwright) over the browser
// page host, with the program's settings and account commands and the fake
// service's journal. The pages send the sign-in token only to the program's
// own service bases, so the fake answers at the build's loopback staging
// address: these tests must listen there and wait for it like the other
// tests of code that takes its address from the settings.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Runs the browser check `script` of frontend/e2e against the probe; the
// number of checks that passed, with every failure and a clean end of both
// children checked here.
int run_browser_check(const std::string& script) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/dashboard_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);
  std::string base, token;
  for (int i = 0; i < 2; ++i) {
    auto line = probe.read_line(60s);
    EXPECT_TRUE(line) << "the probe did not start";
    if (!line) return -1;
    EXPECT_NE(*line, "FAIL trusted port")
        << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
  }
  EXPECT_FALSE(base.empty());
  if (base.empty()) return -1;

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/" + script, base, token, shots},
      env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(180s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  return passed;
}

TEST(DashboardPagesAtStagingAddress, EveryPageTheJournalInTwoWindowsAndTheUpdateScreen) {
  EXPECT_EQ(run_browser_check("dashboard.mjs"), 56);
}

// A support message reaches the fake ("Bug: Hello"), a 429 shows its
// sentence, and the account page offline shows the initials "YA".
TEST(DashboardPagesAtStagingAddress, SupportMessageItsRefusalAndTheAccountOffline) {
  EXPECT_EQ(run_browser_check("account_support.mjs"), 31);
}

}  // namespace
}  // namespace tv
