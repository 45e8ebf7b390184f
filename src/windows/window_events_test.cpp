/*
 * Checks what a close of the onboarding window does, first with every service replaced, then with
 * the defaults that touch the disk and end the process. The replaced services only write down
 * their calls, so the order of steps can be compared; the default exit needs a death test, because
 * it would take the test program with it.
 */
#include "windows/window_events.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::app {
namespace {

using port::WindowEventKind;

TEST(WelcomeWindowEvents, ClosingBeforeAnySignInEndsTheProgram) {
  struct Case {
    WindowEventKind kind;
    bool signed_in;
    bool ends;
  };
  const Case cases[] = {{WindowEventKind::CloseRequested, false, true},
                        {WindowEventKind::CloseRequested, true, false},
                        {WindowEventKind::Blurred, false, false},
                        {WindowEventKind::Destroyed, false, false}};
  // Only a close request without a sign-in ends the program. The marker must come first, since
  // nothing after a real exit would run.
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    WelcomeCloseServices s;
    s.signed_in = [&] { return c.signed_in; };
    s.clear_running_marker = [&] { steps.push_back("marker"); };
    s.exit_now = [&](int code) { steps.push_back("exit " + std::to_string(code)); };
    on_welcome_window_event({c.kind, "welcome", {}, {}}, s);
    const std::vector<std::string> expected =
        c.ends ? std::vector<std::string>{"marker", "exit 0"} : std::vector<std::string>{};
    EXPECT_EQ(steps, expected);
  }
}

// The real end: code 0 at once, and the running marker is gone afterwards.
TEST(WelcomeWindowEventsDeathTest, EndsWithCodeZeroWithoutTheRunningMarker) {
  testing::TempDir tmp;
  ::tv::testing::TestFolders folders(tmp / "roaming", tmp / "local");
  const auto marker = tmp / "roaming" / "com.talvoruna.desktop" / "running";
  std::filesystem::create_directories(marker.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child process starts.
  std::ofstream(marker) << "1";
  WelcomeCloseServices s;
  // The marker remover and the exit are left unset, so the handler falls back to this folder and
  // to _exit.
  s.config_folder = marker.parent_path();
  s.signed_in = [] { return false; };
  EXPECT_EXIT(on_welcome_window_event({WindowEventKind::CloseRequested, "welcome", {}, {}}, s),
              ::testing::ExitedWithCode(0), "");
  // The handler ran in a child process, but the file system is shared, so the removal is visible
  // here.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tv::app
