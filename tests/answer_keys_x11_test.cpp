// Win+Enter during a call, end to end: the island page in Debian's Chromium
// starts an interview over the browser page host, both sides speak on
// scripted devices, the keys are typed through XTest on a private X display
// and seen by the real dictation key hook, the fake service is asked for a
// suggested answer with the call's last lines, and the answer streams back
// to the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
using testing::XSession;

TEST(AnswerKeys, WinEnterDuringACallStreamsASuggestedAnswerToThePage) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir home;
  std::vector<std::string> env = x.env();
  env.push_back("HOME=" + home.path().string());
  ChildProcess probe(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/answer_keys_probe", (home / "config").string()},
      env, true);
  std::string base, token;
  std::vector<std::string> log, asked;
  const auto read_probe_until = [&](const std::string& mark) {
    while (auto line = probe.read_line(30s)) {
      if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
      if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
      if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
      if (line->rfind("ASKED ", 0) == 0) asked.push_back(line->substr(6));
      if (*line == mark) return true;
    }
    return false;
  };
  ASSERT_TRUE(read_probe_until("KEYS")) << "the probe did not start";

  // The page starts the call; once both sides speak, Win+Enter.
  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/answer_keys.mjs", base, token},
      env, true);
  std::vector<std::string> failures;
  int passed = 0;
  bool pressed = false;
  while (auto line = node.read_line(120s)) {
    if (*line == "STARTED" && !pressed) {
      pressed = true;
      EXPECT_TRUE(read_probe_until("SPEAKING")) << "the call never spoke";
      EXPECT_EQ(x.run({"xdotool", "key", "super+Return"}), 0);
    }
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  read_probe_until("");
  EXPECT_EQ(probe.wait_exit(), 0);

  EXPECT_TRUE(pressed) << "the page never started the call";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures)
                                << ::testing::PrintToString(log);
  EXPECT_EQ(passed, 2);
  // One request, from the keys, with the last lines of both sides.
  ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(log);
  const auto body = nlohmann::json::parse(asked[0]);
  for (const char* said :
       {"What would you change in your last project?", "Let me think about that."})
    EXPECT_NE(body.dump().find(said), std::string::npos) << body.dump();
  bool from_keys = false;
  for (const auto& l : log) from_keys |= l.find("answer requested (shortcut)") != std::string::npos;
  EXPECT_TRUE(from_keys) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tv
