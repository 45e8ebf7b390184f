// The people list of a meeting call in a page, end to end: the island page
// in Debian's Chromium starts a meeting over the browser page host, the two
// voices of the system audio become two persons on the miniature speaker
// model, a forced merge of person 2 into person 1 reaches the page after
// the two persons, the service is asked to relabel twice, and the page's
// name for the kept speaker reaches the service as it was given.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

TEST(PeopleListInAPage, ThePersonsAndTheMergeReachThePageAndTheNamesTheService) {
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/people_probe", (home / "config").string()}, env,
      true);
  std::string base, token;
  std::vector<std::string> log, relabels, named;
  bool merged = false;
  const auto read_probe_until = [&](const std::string& mark) {
    while (auto line = probe.read_line(120s)) {
      if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
      if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
      if (line->rfind("LOG ", 0) == 0) log.push_back(line->substr(4));
      if (line->rfind("RELABEL ", 0) == 0) relabels.push_back(line->substr(8));
      if (line->rfind("NAMED ", 0) == 0) named.push_back(line->substr(6));
      if (*line == "MERGED") merged = true;
      if (*line == mark) return true;
    }
    return false;
  };
  ASSERT_TRUE(read_probe_until("READY")) << "the probe did not start";

  ChildProcess node(
      {"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/people_list.mjs", base, token},
      env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(150s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  EXPECT_TRUE(read_probe_until("MERGED") || merged) << "the merge was never relabelled twice";
  probe.write_line("quit");
  read_probe_until("");
  EXPECT_EQ(probe.wait_exit(), 0);

  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures)
                                << ::testing::PrintToString(log);
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(relabels, (std::vector<std::string>{R"({"from":"Speaker 2","to":"Speaker 1"})",
                                                R"({"from":"Speaker 2","to":"Speaker 1"})"}));
  EXPECT_EQ(named, (std::vector<std::string>{R"({"names":{"Speaker 1":"Ann"}})"}));
}

}  // namespace
}  // namespace tv
