// Win+Enter during a call, end to end: typed through XTest on a private X
// display, seen by the real dictation key hook, asked of the fake service as
// a suggested answer, and streamed to the island page in Debian's Chromium
// over the browser page host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FakeReply;
using testing::FakeService;
using testing::TempDir;
using testing::XSession;

TEST(AnswerKeys, WinEnterStreamsASuggestedAnswerToThePage) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  FakeService service;
  const std::string path = "/api/interview/sessions/s-keys/answer";
  service.on(
      "POST", path,
      FakeReply::stream(200, {{0ms, "event: delta\ndata: {\"text\":\"I would\"}\n\n"},
                              {50ms, "event: delta\ndata: {\"text\":\" test earlier.\"}\n\n"},
                              {50ms, "event: done\ndata: {\"model\":\"m\"}\n\n"}}));

  TempDir home;
  std::vector<std::string> env = x.env();
  env.push_back("HOME=" + home.path().string());
  ChildProcess probe({std::string(TALVORUNA_BINARY_DIR) + "/tests/answer_keys_probe",
                      (home / "config").string(), service.base_url()},
                     env, true);
  std::string base, token;
  bool keys = false;
  std::vector<std::string> log;
  while (!keys) {
    auto line = probe.read_line(30s);
    ASSERT_TRUE(line) << "the probe did not start";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
    if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
    keys = *line == "KEYS";
  }

  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/answer_keys.mjs", base, token},
      env, true);
  std::vector<std::string> failures;
  int passed = 0;
  bool pressed = false;
  while (auto line = node.read_line(120s)) {
    if (*line == "LISTENING" && !pressed) {
      pressed = true;
      EXPECT_EQ(x.run({"xdotool", "key", "super+Return"}), 0);
    }
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  while (auto line = probe.read_line(10s))
    if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
  EXPECT_EQ(probe.wait_exit(), 0);

  EXPECT_TRUE(pressed) << "the page never listened";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures)
                                << ::testing::PrintToString(log);
  EXPECT_EQ(passed, 1);
  // One request, from the keys, with the call's last lines.
  const auto asked = service.requests_to(path);
  ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer tok-keys");
  const auto body = nlohmann::json::parse(asked[0].body);
  EXPECT_NE(body.dump().find("What would you change in your last project?"), std::string::npos)
      << body.dump();
  bool from_keys = false;
  for (const auto& l : log) from_keys |= l.find("answer requested (shortcut)") != std::string::npos;
  EXPECT_TRUE(from_keys) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace tv
