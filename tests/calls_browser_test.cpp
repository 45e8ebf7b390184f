// The calls page end to end: the dashboard in Debian's Chromium over the
// browser page host, with the program's recording, saved-call, settings and
// account commands, a recordings folder with a generated WAV, and the fake
// service's saved records and scripted chat.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(CallsPageBrowser, TheRecordingPlaysAndSeeksTheChatStopsAndTheShareSendsNothingSignedOut) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/calls_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);
  std::string base, token;
  for (int i = 0; i < 2; ++i) {
    auto line = probe.read_line(60s);
    ASSERT_TRUE(line) << "the probe did not start";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
  }
  ASSERT_FALSE(base.empty());

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  ChildProcess node({"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/calls.mjs", base,
                     token, shots},
                    env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(180s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  std::vector<std::string> log;
  while (auto line = probe.read_line(20s))
    if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(passed, 37);
  // The share panel logged its refusal; the call the account no longer has
  // offered a transcript from its saved audio.
  const auto logged = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(logged("[share] loaded failed (HTTP 401)")) << ::testing::PrintToString(log);
  EXPECT_TRUE(logged("[recovery] offered a transcript from saved audio: not-on-account"))
      << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tv
