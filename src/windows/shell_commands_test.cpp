/*
 * Calls the shell's page commands through a command registry, as a page would, and checks the exit
 * path by recording the order in which its steps run. The fixture gives each test temporary
 * folders, so the log and the marker file can be read back from disk. A restart is replaced by a
 * thrown Restarted, which lets a test go on after a function that does not return. The last test
 * starts a real child process instead, because which file a restart picks shows only when a
 * program is really started.
 */
#include "windows/shell_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "platform/app_log.h"
#include "runtime/task_pool.h"
#include "shell/exit_hook.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"
#include "windows/float_drag.h"

// POSIX leaves the declaration of this variable to the program; the last test copies it for its
// child.
extern char** environ;

namespace tv::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Thrown in place of a restart. A [[noreturn]] function may still be left by an exception, so a
// test can catch this and then look at what was done before the restart.
struct Restarted {};

class ShellCommandsTest : public ::testing::Test {
 protected:
  // The temporary ShellSubsystem is gone after this statement while its commands stay in
  // registry_, so the handlers have to hold the drag, the exit path and the folders themselves and
  // must not capture the subsystem's this.
  ShellCommandsTest() : folders_(tmp_ / "roaming", tmp_ / "local"), pool_("shell-task", 2) {
    ShellSubsystem(drag_, exit_, folders_).register_commands(registry_);
  }

  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return testing::call_as_page(registry_, pool_, loop_.runner(), command, args, "welcome");
  }
  std::string log() { return testing::read_text(folders_.log_file()); }
  // Spelled out rather than asked from folders_, so that a change of the folder or of the file's
  // name makes the tests fail.
  fs::path marker() {
    return tmp_ / "roaming" / "com.talvoruna.desktop" / "accessibility-fix-pending";
  }

  // Stays the first member: folders_ is built from its paths, and members are made in the order of
  // declaration, whatever the initializer list says.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_;
  testing::TestMainLoop loop_;
  TaskPool pool_;
  std::shared_ptr<FloatDrag> drag_ = std::make_shared<FloatDrag>();
  // A restart here throws instead of starting the program afresh.
  std::shared_ptr<ExitPath> exit_ = std::make_shared<ExitPath>([] { throw Restarted{}; });
  bridge::CommandRegistry registry_;
};

TEST_F(ShellCommandsTest, FixedAnswers) {
  // The answers are compared as JSON text, so the order of the keys in platform_info counts too.
  // Its holdKeySeen is true because the fixture passes no callback.
  const std::pair<const char*, const char*> cases[] = {
      {"platform_info",
       R"({"os":"linux","hotkeyLabel":"Ctrl+Super","needsAccessibility":false,)"
       R"("needsSystemAudioPermission":false,"agentMode":true,"holdKeySeen":true})"},
      {"check_accessibility_permission", "true"},
      {"request_accessibility_permission", "true"},
      {"cancel_file_picker_cmd", "null"},
      {"cancel_fix_speakers", "null"},
      {"request_system_audio_permission", "true"},
      {"drag_end", "null"},
  };
  // The second round shows that no answer depends on an earlier call; drag_end also answers null
  // when the test has started no drag.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [command, answer] : cases) {
      auto r = call(command);
      ASSERT_TRUE(r.ok()) << command << ": " << r.error();
      EXPECT_EQ(*r, answer) << command;
    }
  }
  EXPECT_EQ(log(), "") << "fixed answers log nothing";
}

TEST_F(ShellCommandsTest, PlatformInfoSaysWhetherTheHeldKeyIsHeard) {
  for (bool heard : {false, true}) {
    // Each value gets a fresh registry, because the fixture's already holds a platform_info
    // registered without the callback.
    bridge::CommandRegistry registry;
    ShellSubsystem(drag_, exit_, folders_, [heard] { return heard; }).register_commands(registry);
    auto r =
        testing::call_as_page(registry, pool_, loop_.runner(), "platform_info", "{}", "welcome");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(nlohmann::json::parse(*r).at("holdKeySeen"), heard) << *r;
  }
}

TEST_F(ShellCommandsTest, DragEndDropsTheKeptFractions) {
  // drag_ is shared with the registered command, so the test can start a drag by hand and read the
  // outcome directly. Flag and remainder must both be cleared, or 0.4 and -0.7 would still be
  // there when the next drag begins.
  drag_->dragging = true;
  drag_->remainder.set(0.4, -0.7);
  ASSERT_TRUE(call("drag_end").ok());
  EXPECT_FALSE(drag_->dragging);
  EXPECT_EQ(drag_->remainder.get(), std::make_pair(0.0, 0.0));
}

TEST_F(ShellCommandsTest, AccessibilityStepsAndLogLines) {
  for (const char* step : {"asked", "granted", "asked again", "fix declined", "stuck"}) {
    ASSERT_TRUE(call("log_accessibility_step", nlohmann::json{{"step", step}}.dump()).ok());
  }
  // Differs from a known step only in its capital letter: the match is exact. An unknown step
  // still answers ok and is merely left out of the log.
  ASSERT_TRUE(call("log_accessibility_step", R"({"step":"Asked"})").ok());
  ASSERT_TRUE(call("log_accessibility_step", R"({"step":"whatever"})").ok());
  ASSERT_TRUE(call("app_log_cmd", R"({"message":"[page] hello"})").ok());
  auto r = call("reset_accessibility_cmd");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "true");
  auto text = log();
  // The line end matters: without it the "asked again" line would satisfy this check as well.
  EXPECT_THAT(text, HasSubstr("[accessibility] onboarding: asked\n"));
  EXPECT_THAT(text, HasSubstr("[accessibility] onboarding: asked again\n"));
  EXPECT_THAT(text, HasSubstr("[accessibility] onboarding: fix declined\n"));
  EXPECT_THAT(text, Not(HasSubstr("Asked")));
  EXPECT_THAT(text, Not(HasSubstr("whatever")));
  EXPECT_THAT(text, HasSubstr("[page] hello\n"));
  EXPECT_THAT(text, HasSubstr("[accessibility] reset and ask again\n"));
}

TEST_F(ShellCommandsTest, FixThenRestartIsReportedOnceAfterTheRestart) {
  std::vector<std::string> order;
  exit_->set_steps({[&] { order.push_back("update"); }, [&] { order.push_back("marker"); }});
  // Catching Restarted proves that the call got as far as the restart. The exit steps and the
  // marker must be done by then, since a real restart never comes back to do them.
  EXPECT_THROW(note_accessibility_fix(*exit_, folders_), Restarted);
  EXPECT_EQ(order, (std::vector<std::string>{"update", "marker"}));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(testing::read_text(marker()), "");

  // The first call removes the file and answers true, the second finds none and answers false, so
  // one fix is not reported twice.
  auto first = call("take_accessibility_fix_pending");
  auto second = call("take_accessibility_fix_pending");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "true");
  EXPECT_EQ(*second, "false");
  EXPECT_FALSE(fs::exists(marker()));
  auto text = log();
  EXPECT_THAT(text, HasSubstr("[accessibility] fix it for me: reset, then restart\n"));
  EXPECT_THAT(text, HasSubstr("[accessibility] after the fix: granted\n"));
}

// Without the roaming folder there is no place for the marker. The restart goes ahead all the
// same, and the later take answers false.
TEST_F(ShellCommandsTest, FixWithoutAConfigFolderStillRestarts) {
  ::tv::testing::TestFolders none(std::nullopt, tmp_ / "local");
  EXPECT_THROW(note_accessibility_fix(*exit_, none), Restarted);
  EXPECT_FALSE(take_accessibility_fix(none));
}

TEST(ExitHook, RunsOnceInOrderAndEndsThroughTheRequester) {
  ExitPath exit;
  std::vector<std::string> order;
  exit.set_steps({[&] { order.push_back("install_update_on_quit"); },
                  [&] { order.push_back("clear_running_marker"); }});
  // Starts at -1 so that the 0 checked below can only come from the requester.
  int quit_code = -1;
  exit.set_requester([&](int code) {
    quit_code = code;
    exit.run_steps();  // what the loop does once it has stopped
  });
  exit.request_exit(0);
  exit.request_exit(0);
  // The steps have already run inside the requester by now; this further call must add nothing to
  // the list.
  exit.run_steps();
  EXPECT_EQ(quit_code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"install_update_on_quit", "clear_running_marker"}));
}

// The restart into an installed update skips the exit steps (the running
// marker stays for the next start to report the update) and lets the
// single-instance socket go first; a quit afterwards runs no steps either.
TEST(ExitHook, TheRestartIntoAnUpdateSkipsTheStepsAndReleasesFirst) {
  std::vector<std::string> order;
  ExitPath exit([&] {
    order.push_back("restart");
    throw Restarted{};
  });
  exit.set_steps({[&] { order.push_back("install_update_on_quit"); },
                  [&] { order.push_back("clear_running_marker"); }});
  // Set as well to show that the restart passes over this step too, not just the two given to
  // set_steps.
  exit.set_install_update_on_quit([&] { order.push_back("installer's own step"); });
  exit.set_release_before_restart([&] { order.push_back("release"); });
  EXPECT_THROW(exit.restart_into_update(), Restarted);
  exit.run_steps();
  EXPECT_EQ(order, (std::vector<std::string>{"release", "restart"}));

  ExitPath quit;
  // The first slot is null until set_install_update_on_quit fills it; a step set that way still
  // runs ahead of the marker's.
  quit.set_steps({nullptr, [&] { order.push_back("clear_running_marker"); }});
  quit.set_install_update_on_quit([&] { order.push_back("install_update_on_quit"); });
  // The list still holds "release" and "restart" from the first half.
  order.clear();
  quit.run_steps();
  EXPECT_EQ(order, (std::vector<std::string>{"install_update_on_quit", "clear_running_marker"}))
      << "the update subsystem's step keeps the marker's step";
}

// A restart after an update was installed over the executable starts the
// new file, not the running (replaced) one.
TEST(ExitHook, RestartStartsTheFileInstalledByTheExitHook) {
  testing::TempDir tmp;
  const fs::path probe = tmp.path() / "probe";
  // A copy is run, so that a file installed over the executable lands in the temporary folder and
  // leaves the built probe as it is.
  fs::copy_file(std::string(TALVORUNA_BINARY_DIR) + "/tests/restart_probe", probe);
  testing::write_text(tmp.path() / "new", "#!/bin/sh\necho new >> \"$TV_RESTART_DIR/runs\"\n");
  // The script is started as a program in its own right, which needs the execute permission.
  fs::permissions(tmp.path() / "new", fs::perms::owner_all);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("TV_RESTART_DIR=" + tmp.path().string());
  // Holds bare pointers into env_text, so it is filled only after the last string was added; a
  // later push_back could move the strings and leave the pointers dangling. The closing null marks
  // the end of the list for posix_spawn.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = probe.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The probe writes its line first and the installed script the second; starting the replaced
  // file again would not give "new".
  EXPECT_EQ(testing::read_text(tmp.path() / "runs"), "probe\nnew\n");
}

}  // namespace
}  // namespace tv::app
