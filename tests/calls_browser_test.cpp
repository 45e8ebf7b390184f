// The calls page end to end: the dashboard in Debian's Chromium over the
// browser page host, with the program's recording, saved-call, settings and
// account commands, a recordings folder with a generated WAV, and the fake
// service's saved records and scripted chat.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(CallsPageBrowser, TheRecordingPlaysAndSeeksTheChatStopsAndTheShareSendsNothingSignedOut) {
  testing::PageProbe probe("calls_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config" / "com.talvoruna.desktop").string()};
  });
  ASSERT_TRUE(probe.read_until_said({"BASE", "TOKEN"}, 60s)) << "the probe did not start";

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  const auto checks = testing::run_node_checks(
      "calls.mjs", {probe.said("BASE"), probe.said("TOKEN"), shots}, probe.env(), 180s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(), 0);
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures);
  EXPECT_EQ(checks.passed, 37);
  // The share panel logged its refusal; the call the account no longer has
  // offered a transcript from its saved audio.
  const std::vector<std::string> log = probe.all("LOG");
  const auto logged = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(logged("[share] loaded failed (HTTP 401)")) << ::testing::PrintToString(log);
  EXPECT_TRUE(logged("[recovery] offered a transcript from saved audio: not-on-account"))
      << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tv
