// Win+Enter during a call, end to end: the island page in Debian's Chromium
// starts an interview over the browser page host, both sides speak on
// scripted devices, the keys are typed through XTest on a private X display
// and seen by the real dictation key hook, the fake service is asked for a
// suggested answer with the call's last lines, and the answer streams back
// to the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::XSession;

TEST(AnswerKeys, WinEnterDuringACallStreamsASuggestedAnswerToThePage) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  testing::PageProbe probe(
      "answer_keys_probe",
      [](const std::filesystem::path& home) {
        return std::vector<std::string>{(home / "config").string()};
      },
      x.env());
  ASSERT_TRUE(probe.read_until_mark("KEYS", 30s)) << "the probe did not start";

  // The page starts the call; once both sides speak, Win+Enter.
  bool pressed = false;
  const auto checks = testing::run_node_checks(
      "answer_keys.mjs", {probe.said("BASE"), probe.said("TOKEN")}, probe.env(), 120s,
      [&](const std::string& line) {
        if (line != "STARTED" || pressed) return;
        pressed = true;
        EXPECT_TRUE(probe.read_until_mark("SPEAKING", 30s)) << "the call never spoke";
        EXPECT_EQ(x.run({"xdotool", "key", "super+Return"}), 0);
      });
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(30s), 0);
  const std::vector<std::string> asked = probe.all("ASKED"), log = probe.all("LOG");

  EXPECT_TRUE(pressed) << "the page never started the call";
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures)
                                       << ::testing::PrintToString(log);
  EXPECT_EQ(checks.passed, 2);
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
