// The real pages and the page bridge in Debian's Chromium (Playwright) over
// the browser page host, with its per-run token and only to its own origin.
#include <gtest/gtest.h>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(BrowserHost, RealPagesDriveTheBridge) {
  testing::PageProbe host("browser_host_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config" / "com.talvoruna.desktop").string()};
  });
  ASSERT_TRUE(host.read_until_said({"BASE", "TOKEN", "CONFIG"}, 20s)) << "the host did not start";
  ASSERT_EQ(host.said("TOKEN").size(), 32u);

  const auto checks = testing::run_node_checks(
      "page_bridge.mjs", {host.said("BASE"), host.said("TOKEN"), host.said("CONFIG")}, host.env(),
      120s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(host.quit(), 0);
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures);
  EXPECT_EQ(checks.passed, 21);
}

}  // namespace
}  // namespace tv
