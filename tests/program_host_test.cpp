// The program's assembly on the real window host: the declared windows
// exist before setup (float shown, the others hidden), and every way out of
// the loop runs the exit steps exactly once, pending update first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::XSession;

class ProgramHost : public ::testing::Test {
 protected:
  ProgramHost() : x_(XSession::Options{.window_manager = false}) {
    env_ = x_.env();
    const std::vector<std::string> webkit = testing::webkit_child_env(tmp_.path());
    env_.insert(env_.end(), webkit.begin(), webkit.end());
    env_.push_back("HOME=" + tmp_.path().string());
  }

  // Lines up to and including "SET UP".
  static std::vector<std::string> until_set_up(ChildProcess& p) {
    std::vector<std::string> lines;
    while (auto line = p.read_line(60s)) {
      lines.push_back(*line);
      if (*line == "SET UP") break;
    }
    return lines;
  }

  static std::vector<std::string> rest(ChildProcess& p) {
    std::vector<std::string> lines;
    while (auto line = p.read_line(20s)) lines.push_back(*line);
    return lines;
  }

  ChildProcess start(const std::string& mode) {
    return ChildProcess({std::string(TALVORUNA_BINARY_DIR) + "/tests/program_host_probe",
                         (tmp_ / "run").string(), mode},
                        env_, true);
  }

  XSession x_;
  TempDir tmp_;
  std::vector<std::string> env_;
};

TEST_F(ProgramHost, WindowsBeforeSetupAndTheSessionsEndRunsTheExitStepsOnce) {
  ASSERT_FALSE(x_.display().empty());
  ChildProcess p = start("wait");
  EXPECT_THAT(until_set_up(p),
              ElementsAre("window float visible", "window island hidden", "window preview hidden",
                          "notifications not ready", "SET UP"));
  // Asked twice while it ends: the steps still run once.
  ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
  kill(p.pid(), SIGINT);
  EXPECT_THAT(rest(p),
              ElementsAre("hook install_update_on_quit", "hook clear_running_marker", "exit 0"));
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(ProgramHost, ARestartThroughTheHostRunsTheExitStepsOnceThenStartsAfresh) {
  ASSERT_FALSE(x_.display().empty());
  ChildProcess p = start("restart");
  ASSERT_EQ(until_set_up(p).back(), "SET UP");
  EXPECT_THAT(rest(p),
              ElementsAre("hook install_update_on_quit", "hook clear_running_marker", "restarted"));
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
}  // namespace tv
