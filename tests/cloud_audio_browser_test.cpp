// The copy of a call's recording to the account as the pages see it, end to
// end: two pages in Debian's Chromium over the browser page host, the
// island starting and stopping a meeting on scripted sound devices; the
// call's end wakes the cloud-audio loop, the recording reaches the TLS fake
// storage, and both pages get "cloud-audio-changed".
#include <gtest/gtest.h>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(CloudAudioInAPage, EveryPageHearsOfTheCopyOfAFinishedCall) {
  testing::PageProbe probe("cloud_audio_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config").string()};
  });
  ASSERT_TRUE(probe.read_until_mark("READY", 120s)) << "the probe did not start";

  const auto checks = testing::run_node_checks(
      "cloud_audio.mjs", {probe.said("BASE"), probe.said("TOKEN")}, probe.env(), 150s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(120s), 0);

  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures)
                                       << ::testing::PrintToString(probe.all("LOG"));
  EXPECT_EQ(checks.passed, 5);
  EXPECT_EQ(probe.said("CLOUD"), "saved");
  EXPECT_EQ(probe.said("STORED"), "1") << "the storage got the recording's bytes once";
}

}  // namespace
}  // namespace tv
