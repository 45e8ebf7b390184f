// The copy of a call's recording to the account as the pages see it, end to
// end: two pages in Debian's Chromium over the browser page host, the
// island starting and stopping a meeting on scripted sound devices; the
// call's end wakes the cloud-audio loop, the recording reaches the TLS fake
// storage, and both pages get "cloud-audio-changed".
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(CloudAudioInAPage, EveryPageHearsOfTheCopyOfAFinishedCall) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/cloud_audio_probe", (home / "config").string()},
      env, true);
  std::string base, token, cloud;
  std::vector<std::string> log;
  int stored = -1;
  const auto read_probe_until = [&](const std::string& mark) {
    while (auto line = probe.read_line(120s)) {
      if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
      if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
      if (line->rfind("CLOUD ", 0) == 0) cloud = line->substr(6);
      if (line->rfind("STORED ", 0) == 0) stored = std::stoi(line->substr(7));
      if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
      if (*line == mark) return true;
    }
    return false;
  };
  ASSERT_TRUE(read_probe_until("READY")) << "the probe did not start";

  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/cloud_audio.mjs", base, token},
      env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(150s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  read_probe_until("");
  EXPECT_EQ(probe.wait_exit(), 0);

  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures)
                                << ::testing::PrintToString(log);
  EXPECT_EQ(passed, 5);
  EXPECT_EQ(cloud, "saved");
  EXPECT_EQ(stored, 1) << "the storage got the recording's bytes once";
}

}  // namespace
}  // namespace tv
