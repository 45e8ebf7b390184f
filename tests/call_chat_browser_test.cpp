// The chat about a saved call, end to end: the dashboard page in Debian's
// Chromium asks over the browser page host, the saved-call commands post to
// the fake service and the scripted answer streams back to the page's
// channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(CallChatBrowser, TheAnswerStreamsToThePageOneChatAtATime) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/call_chat_probe",
                      (home / "config" / "com.talvoruna.desktop").string()},
                     env, true);
  std::string base, token;
  for (int i = 0; i < 2; ++i) {
    auto line = probe.read_line(20s);
    ASSERT_TRUE(line) << "the probe did not start";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
  }
  ASSERT_FALSE(base.empty());

  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/call_chat.mjs", base, token}, env,
      true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(120s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  std::vector<std::string> asked, log;
  while (auto line = probe.read_line(20s)) {
    if (line->rfind("ASKED ", 0) == 0) asked.push_back(line->substr(6));
    if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
  }
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures)
                                << ::testing::PrintToString(log);
  EXPECT_EQ(passed, 6);

  // One request per chat with a token; the 25 messages went out as their last 20.
  ASSERT_EQ(asked.size(), 3u) << ::testing::PrintToString(asked);
  const std::string first = "/api/interview/records/rec-1/chat ";
  ASSERT_EQ(asked[0].rfind(first, 0), 0u) << asked[0];
  const auto body = nlohmann::json::parse(asked[0].substr(first.size()));
  ASSERT_EQ(body["messages"].size(), 20u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "assistant"}, {"content", "m6"}}));
  EXPECT_EQ(body["messages"][19], (nlohmann::json{{"role", "user"}, {"content", "m25"}}));
  EXPECT_EQ(
      asked[2],
      R"(/api/interview/records/rec-3/chat {"messages":[{"role":"user","content":"And then?"}]})");
  for (const auto& a : asked) EXPECT_EQ(a.find("rec-4"), std::string::npos) << a;
  // The first of the two ended at its next check, before a wait.
  bool stopped = false;
  for (const auto& l : log) stopped |= l.rfind("[call-chat] stopped after ", 0) == 0;
  EXPECT_TRUE(stopped) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tv
