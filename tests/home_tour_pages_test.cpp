// The home page and the guided tour in Debian's Chromium (Playwright) over
// the browser page host, with the program's commands over a prepared
// history and recordings folder and the shell's windows in memory. The
// pages send the sign-in token only to the program's own service bases, so
// the fake answers at the build's loopback staging address, as for the
// other dashboard pages.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(HomeAndTourPagesAtStagingAddress, RecentItemsCallSetupAndTheTourToItsEnd) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/home_tour_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);
  std::string base, token;
  for (int i = 0; i < 2; ++i) {
    auto line = probe.read_line(60s);
    ASSERT_TRUE(line) << "the probe did not start";
    ASSERT_NE(*line, "FAIL trusted port")
        << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
  }
  ASSERT_FALSE(base.empty());

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  ChildProcess node({"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/home_tour.mjs",
                     base, token, shots},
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
  EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace tv
