// Only tests that must answer at the build's loopback staging address need
// its port. With another program on 127.0.0.1:18790, every other account
// test still runs, and one that must answer there says why it cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/private_loopback.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FakeService;

struct TestRun {
  int exit = -1;
  std::string output;
  int passed = 0;
};

// The account tests that `filter` picks, while another program holds the
// trusted test port (in a network namespace of their own). Their temporary
// folder is their own too: the lock our test programs take for that port
// lies there, and the machine's lock belongs to the machine's port, which
// other test programs may hold for minutes meanwhile.
TestRun account_tests_with_the_port_taken(const std::string& filter) {
  testing::TempDir temp;
  ChildProcess child(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/port_held_run",
       std::to_string(FakeService::kTrustedTestPort),
       std::string(TALVORUNA_BINARY_DIR) + "/tests/account_test", "--gtest_filter=" + filter},
      {"TMPDIR=" + temp.path().string(), std::string(testing::kSharedLoopbackVariable) + "=1"},
      true);
  TestRun run;
  while (auto line = child.read_line(120s)) {
    run.output += *line + "\n";
    if (line->rfind("[       OK ]", 0) == 0) ++run.passed;
  }
  run.exit = child.wait_exit();
  return run;
}

TEST(TrustedTestPort, AccountTestsThatNeedNotAnswerThereRunWhileAnotherProgramHoldsIt) {
  const TestRun run = account_tests_with_the_port_taken("-*AtStagingAddress*");
  if (run.exit == 77) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_GE(run.passed, 10) << run.output;
}

TEST(TrustedTestPort, ATestThatMustAnswerThereSaysThePortIsTaken) {
  const TestRun run = account_tests_with_the_port_taken(
      "AccountCommandsAtStagingAddressTest.UserInfoComesBackSnakeCase");
  if (run.exit == 77) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_NE(run.exit, 0) << run.output;
  EXPECT_NE(run.output.find(std::string(FakeService::kTrustedPortTaken)), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace tv
