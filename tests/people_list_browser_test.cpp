// The people list of a meeting call in a page, end to end: the island page
// in Debian's Chromium starts a meeting over the browser page host, the two
// voices of the system audio become two persons on the miniature speaker
// model, a forced merge of person 2 into person 1 reaches the page after
// the two persons, the service is asked to relabel twice, and the page's
// name for the kept speaker reaches the service as it was given.
#include <gtest/gtest.h>

#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(PeopleListInAPage, ThePersonsAndTheMergeReachThePageAndTheNamesTheService) {
  testing::PageProbe probe("people_probe", [](const std::filesystem::path& home) {
    return std::vector<std::string>{(home / "config").string()};
  });
  ASSERT_TRUE(probe.read_until_mark("READY", 120s)) << "the probe did not start";

  const auto checks = testing::run_node_checks(
      "people_list.mjs", {probe.said("BASE"), probe.said("TOKEN")}, probe.env(), 150s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_TRUE(probe.marked("MERGED") || probe.read_until_mark("MERGED", 120s))
      << "the merge was never relabelled twice";
  EXPECT_EQ(probe.quit(120s), 0);

  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures)
                                       << ::testing::PrintToString(probe.all("LOG"));
  EXPECT_EQ(checks.passed, 3);
  const std::vector<std::string> relabels = probe.all("RELABEL"), named = probe.all("NAMED");
  EXPECT_EQ(relabels, (std::vector<std::string>{R"({"from":"Speaker 2","to":"Speaker 1"})",
                                                R"({"from":"Speaker 2","to":"Speaker 1"})"}));
  EXPECT_EQ(named, (std::vector<std::string>{R"({"names":{"Speaker 1":"Ann"}})"}));
}

}  // namespace
}  // namespace tv
