/*
 * Drives report_previous_run through real marker files and redact_panic_message through plain
 * strings, comparing exact results. Each marker case builds its own folders and log capture, and
 * ends by checking that the file holds the current version, whatever it held before.
 */
#include "app/previous_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup_fakes_for_test.h"

namespace tv::app {
namespace {

TEST(PreviousRun, TheMarkerTellsHowTheLastRunEndedAndIsWrittenAnew) {
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::string> line;
  };
  // "2.12.2" has to equal build::kAppVersion, here and in the final check; the newline in the
  // first marker shows that white space is trimmed before comparing.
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
    report_previous_run(folders.folders);
    if (c.line) {
      EXPECT_THAT(log.lines(), ::testing::ElementsAre(*c.line));
    } else {
      EXPECT_THAT(log.lines(), ::testing::IsEmpty());
    }
    EXPECT_EQ(::tv::testing::read_text(folders.config() / "running"), "2.12.2");
  }
}

TEST(PreviousRun, FatalMessagesLoseTheirQuotedParts) {
  struct Case {
    std::string message, redacted;
  };
  // In the last case 119 x's and one "é" make 120 characters in 121 bytes, so a limit counted in
  // bytes would fail.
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

}  // namespace
}  // namespace tv::app
