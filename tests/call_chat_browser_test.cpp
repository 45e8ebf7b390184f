// The chat about a saved call, end to end: the dashboard page in Debian's
// Chromium asks over the browser page host, the saved-call commands post to
// the fake service and the scripted answer streams back to the page's
// channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(CallChatBrowser, TheAnswerStreamsToThePageOneChatAtATime) {
  testing::PageProbe probe("call_chat_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config" / "com.talvoruna.desktop").string()};
  });
  ASSERT_TRUE(probe.read_until_said({"BASE", "TOKEN"}, 20s)) << "the probe did not start";

  const auto checks = testing::run_node_checks(
      "call_chat.mjs", {probe.said("BASE"), probe.said("TOKEN")}, probe.env(), 120s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(), 0);
  const std::vector<std::string> asked = probe.all("ASKED"), log = probe.all("LOG");
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures)
                                       << ::testing::PrintToString(log);
  EXPECT_EQ(checks.passed, 6);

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
