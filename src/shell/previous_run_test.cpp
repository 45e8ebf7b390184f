/*
 * Tests the marker, the crash report lines, the redaction and the fatal hooks. The plain tests
 * call the functions in this process and compare captured log lines. The death tests let a child
 * process fail for real: install_like_the_program sends the log to stderr and sets hooks that
 * announce themselves, so one pattern can check both the crash line and the call of the replaced
 * hook after it.
 */
#include "shell/previous_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "runtime/log.h"
#include "runtime/threads.h"
#include "shell/startup_fakes_for_test.h"
#include "support/temp_dir.h"

namespace tv::app {
namespace {

TEST(PreviousRun, TheMarkerTellsHowTheLastRunEndedAndIsWrittenAnew) {
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::string> line;
  };
  // A missing file and an empty one differ: the empty one is valid text that does not equal this
  // version, so it is logged as an update with nothing after the "v".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"2.12.2\n",
       "[app] previous run ended without a normal quit (crash, force quit, or the computer "
       "shut down)"},
      {"2.11.0", "[app] updated from v2.11.0"},
      {"", "[app] updated from v"},
      {std::string("\xff\xfe"), std::nullopt},  // not text: nothing to tell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.value_or("(none)"));
    testing::ShellFolders folders;
    testing::LogCapture log;
    if (c.marker) ::tv::testing::write_text(folders.config() / "running", *c.marker);
    report_previous_run(folders.folders, std::nullopt);
    if (c.line) {
      EXPECT_THAT(log.lines(), ::testing::ElementsAre(*c.line));
    } else {
      EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    }
    // Holds for each case, even where the old marker was unreadable as text.
    EXPECT_EQ(::tv::testing::read_text(folders.config() / "running"), "2.12.2");
  }
}

TEST(PreviousRun, FatalMessagesLoseTheirQuotedParts) {
  struct Case {
    std::string message, redacted;
  };
  // In the last case 119 x and one "é" make 120 characters, so the second "é" is dropped although
  // the limit is passed earlier in bytes.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"token \"abc\" in 'x' and `y`!", "token … in … and …!"},
      {"never \"closed", "never …"},
      {"mixed \"a'b\" end", "mixed … end"},
      {std::string(130, 'x'), std::string(120, 'x')},
      {std::string(119, 'x') + "éé", std::string(119, 'x') + "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_panic_message(c.message), c.redacted) << c.message;
}

TEST(PreviousRun, ANewCrashReportIsLoggedOnceAtTheNextStart) {
  testing::ShellFolders folders;
  ::tv::testing::TempDir profile;
  const auto reports = profile / "Library/Logs/DiagnosticReports";
  ::tv::testing::write_text(
      reports / "talvoruna-desktop-1.ips",
      "header\n{\"exception\":{\"type\":\"EXC_CRASH\",\"signal\":\"SIGABRT\"}}");
  testing::LogCapture log;
  report_previous_run(folders.folders, profile.path());
  // A report already present is not logged at this first call; it is logged at the second, once
  // crash_reports_seen holds "1".
  EXPECT_THAT(log.lines("[crash]"), ::testing::IsEmpty());
  ::tv::testing::write_text(folders.config() / "crash_reports_seen", "1");
  report_previous_run(folders.folders, profile.path());
  // The filter is needed because the first call left this version's marker, so the second also
  // logs an "[app]" line about the previous run.
  EXPECT_THAT(log.lines("[crash]"),
              ::testing::ElementsAre(
                  "[crash] previous run crashed: EXC_CRASH (SIGABRT) (talvoruna-desktop-1.ips)"));
}

TEST(PreviousRun, PanicLinesNameTheThreadTheRedactedMessageAndThePlace) {
  PanicInfo info;
  // The apostrophe counts as an opening quote that is never closed, which is why only "couldn…" is
  // left.
  info.message = "couldn't open the file";
  info.file = "src/x.cpp";
  info.line = 12;
  EXPECT_EQ(panic_line(info, "recording-controller"),
            "[crash] panic on thread recording-controller: couldn… at src/x.cpp:12");
  info.message = "bad `a` and `b` here";
  EXPECT_EQ(panic_line(info, "unnamed"),
            "[crash] panic on thread unnamed: bad … and … here at src/x.cpp:12");
  // The old message is still set, but without has_text it is ignored; likewise the line number is
  // left out when there is no file.
  info.has_text = false;
  info.file = nullptr;
  EXPECT_EQ(panic_line(info, "main"), "[crash] panic on thread main: unknown panic at unknown");
}

// What a dying child writes: its log lines and the replaced hooks' words,
// all on stderr, where the death test reads them.
void log_to_stderr() {
  // A string_view need not end in a null byte, so the length is passed to printf explicitly.
  set_log_sink([](SystemTime, std::string_view m, LogForm) {
    std::fprintf(stderr, "LOG %.*s\n", static_cast<int>(m.size()), m.data());
  });
}
void previous_panic_hook(const PanicInfo&) { std::fprintf(stderr, "previous panic hook ran\n"); }
void previous_terminate() {
  std::fprintf(stderr, "previous terminate handler ran\n");
  std::abort();
}
// The order matters: the two test hooks must be set before report_previous_run, which saves them
// as the replaced ones. Set afterwards, they would push out the hooks under test.
void install_like_the_program() {
  log_to_stderr();
  set_panic_hook(previous_panic_hook);
  std::set_terminate(previous_terminate);
  report_previous_run(AppFolders(), std::nullopt);
}

TEST(PreviousRunDeathTest, APanicIsLoggedThenTheReplacedHookRuns) {
  // This style runs the child as a fresh process. report_previous_run installs its hooks once per
  // process, so a child forked after the earlier tests would find that done and would be left with
  // the test hooks alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern leaves the line number open, so edits to this file do not break it, and it fixes
  // the order: crash line first, then the replaced hook.
  EXPECT_DEATH(
      {
        install_like_the_program();
        std::thread([] {
          set_current_thread_name("recording-controller");
          panic("couldn't open `journal`");
        }).join();
      },
      "LOG \\[crash\\] panic on thread recording-controller: couldn… at "
      "[^\n]*previous_run_test.cpp:[0-9]+\n.*previous panic hook ran");
  // A thread that was given no name and is not the main one is logged as "unnamed".
  EXPECT_DEATH(
      {
        install_like_the_program();
        std::thread([] { panic("x"); }).join();
      },
      "panic on thread unnamed: x at .*previous panic hook ran");
}

TEST(PreviousRunDeathTest, AnUncaughtExceptionIsLoggedThenTheReplacedTerminateHandlerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_like_the_program();
        std::thread([] {
          set_current_thread_name("history-sync-worker");
          // An exception that leaves a thread's function ends in std::terminate. It carries no
          // place, hence "at unknown" in the pattern.
          throw std::runtime_error("boom with \"secret\" inside");
        }).join();
      },
      "LOG \\[crash\\] panic on thread history-sync-worker: boom with … inside at "
      "unknown\n.*previous terminate handler ran");
  EXPECT_DEATH(
      {
        install_like_the_program();
        // An exception of a foreign kind that nobody handles.
        try {
          // An int has no what(). Calling std::terminate inside the handler keeps the exception
          // current, so the hook finds one but gets no text from it.
          throw 42;
        } catch (...) {
          std::terminate();
        }
      },
      "panic on thread main: unknown panic at unknown\n.*previous terminate handler ran");
}

TEST(PreviousRunDeathTest, APanicInsideTheLogDoesNotWaitForTheLogsLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink panics while append_log_line is still calling it. If the hook tried to log here, it
  // would wait for a lock its own thread holds, and the replaced hook's line would never appear.
  EXPECT_DEATH(
      {
        install_like_the_program();
        set_log_sink([](SystemTime, std::string_view, LogForm) { panic("inside the log"); });
        append_log_line("anything");
      },
      "previous panic hook ran");
}

}  // namespace
}  // namespace tv::app
