/*
 * Checks the filter patterns and the blocking dialog call against scripted dialogs. One dialog
 * sequence runs through the second test: three scripted answers, then one dropped callback and one
 * stop request, so the counts of opened dialogs build on each other.
 */
#include "port/file_dialogs.h"

#include <gtest/gtest.h>

#include <future>

#include "port/testing/scripted_file_dialogs.h"
#include "runtime/main_thread.h"

namespace tv::port {
namespace {

using Kind = FileDialogOutcome::Kind;

TEST(EitherCasePattern, EveryLetterTakesBothCases) {
  struct Case {
    const char* ext;
    // Digits and inner dots pass unchanged, and an empty extension leaves just the "*." prefix. In
    // the row of special characters each of the five gets a backslash of its own; the doubled
    // backslashes are C++ escapes.
    const char* pattern;
  } cases[] = {
      {"pdf", "*.[pP][dD][fF]"},
      {"MD", "*.[mM][dD]"},
      {"mp3", "*.[mM][pP]3"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"a*?[]\\", "*.[aA]\\*\\?\\[\\]\\\\"},
      {"", "*."},
  };
  for (const auto& c : cases) EXPECT_EQ(either_case_pattern(c.ext), c.pattern) << c.ext;
}

// Under an inline runner the dialog opens on the caller's thread; the
// outcome comes back however the dialog ends.
TEST(AskFileDialog, GivesTheDialogsOutcomeOrClosed) {
  FileDialogSpec spec;
  spec.title = "Save the transcript";
  spec.suggested_name = "meeting.txt";
  spec.parent = "dashboard";
  spec.filters = {{"Text", {"txt"}}};

  InlineRunner main;
  testing::ScriptedFileDialogs dialogs;
  // The three answers are used up in order by the next three calls, which can therefore run on the
  // test's own thread without blocking.
  dialogs.script({FileDialogOutcome::chosen("/tmp/a.txt"), FileDialogOutcome::cancelled(),
                  FileDialogOutcome::not_local("not here")});
  const FileDialogOutcome chosen = ask_file_dialog(main, dialogs, FileDialogKind::Save, spec);
  EXPECT_EQ(chosen.kind, Kind::Chosen);
  EXPECT_EQ(chosen.path, "/tmp/a.txt");
  EXPECT_EQ(ask_file_dialog(main, dialogs, FileDialogKind::Open, spec).kind, Kind::Cancelled);
  const FileDialogOutcome far = ask_file_dialog(main, dialogs, FileDialogKind::Open, spec);
  EXPECT_EQ(far.kind, Kind::NotLocal);
  EXPECT_EQ(far.error, "not here");
  const auto opened = dialogs.opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].kind, FileDialogKind::Save);
  EXPECT_EQ(opened[0].spec.suggested_name, "meeting.txt");
  EXPECT_EQ(opened[0].spec.parent, "dashboard");
  EXPECT_EQ(opened[1].kind, FileDialogKind::Open);

  // A dialog whose answer is dropped, and one abandoned because the program
  // stops, both end as closed.
  auto dropped = std::async(std::launch::async, [&] {
    // No scripted answer is left, so this call blocks, and it needs its own thread while the test
    // thread drops the callback.
    return ask_file_dialog(main, dialogs, FileDialogKind::Open, spec);
  });
  // The count includes the three dialogs opened above, so this one is the fourth.
  ASSERT_TRUE(dialogs.wait_opened(4, std::chrono::seconds(10)));
  while (!dialogs.drop()) std::this_thread::yield();
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(dropped.get().kind, Kind::Closed);

  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] {
    return ask_file_dialog(main, dialogs, FileDialogKind::Open, spec, stop.get_token());
  });
  // Waiting for the fifth dialog first makes sure the stop reaches a call that has already opened
  // its dialog, not one yet to start.
  ASSERT_TRUE(dialogs.wait_opened(5, std::chrono::seconds(10)));
  stop.request_stop();
  // The dialog is still unanswered here, so only the stop request can have ended the wait.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get().kind, Kind::Closed);
  // The late answer of the abandoned dialog goes nowhere.
  EXPECT_TRUE(dialogs.answer(FileDialogOutcome::chosen("/tmp/late.txt")));
}

}  // namespace
}  // namespace tv::port
