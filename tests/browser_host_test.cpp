// The real pages and the page bridge in Debian's Chromium (Playwright) over
// the browser page host, with its per-run token and only to its own origin.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(BrowserHost, RealPagesDriveTheBridge) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess host({std::string(TALVORUNA_BINARY_DIR) + "/tests/browser_host_probe",
                     (home / "config" / "com.talvoruna.desktop").string()},
                    env, true);
  std::string base, token, config;
  for (int i = 0; i < 3; ++i) {
    auto line = host.read_line(20s);
    ASSERT_TRUE(line) << "the host did not start";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
    if (line->rfind("CONFIG ", 0) == 0) config = line->substr(7);
  }
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(token.size(), 32u);

  ChildProcess node({"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/page_bridge.mjs",
                     base, token, config},
                    env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(120s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  host.write_line("quit");
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(passed, 19);
}

}  // namespace
}  // namespace tv
