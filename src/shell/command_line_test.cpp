/*
 * Checks which argument lists are answered with a text and which start the program, then that the
 * texts hold the build's version and the link forms. The functions are pure, so no set-up is
 * needed.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"

namespace tv::app {
namespace {

TEST(CommandLine, OnlyTheExactOptionsAnswerEveryOtherArgumentStarts) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAnswer answer;
  };
  // With both options the first one decides, and a link before an option doesn't hide it. A link
  // that merely contains "--help" is still a link, because no argument is searched inside.
  const std::vector<Case> cases = {
      {{"talvoruna"}, CommandLineAnswer::Start},
      {{"talvoruna", "--version"}, CommandLineAnswer::Version},
      {{"talvoruna", "--help"}, CommandLineAnswer::Help},
      {{"talvoruna", "talvoruna://open", "--help"}, CommandLineAnswer::Help},
      {{"talvoruna", "--version", "--help"}, CommandLineAnswer::Version},
      // argv[0] is the program, whatever it is called.
      {{"--version"}, CommandLineAnswer::Start},
      // Anything else keeps its meaning: a link, or an ignored argument.
      {{"talvoruna", "talvoruna://open?page=--help"}, CommandLineAnswer::Start},
      {{"talvoruna", "--versions"}, CommandLineAnswer::Start},
      {{"talvoruna", "-version"}, CommandLineAnswer::Start},
      {{"talvoruna", "--HELP"}, CommandLineAnswer::Start},
      {{"talvoruna", "--help=all"}, CommandLineAnswer::Start},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joins the arguments so that a failing case can be recognized by its command line.
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(read_command_line(c.args), c.answer);
  }
}

TEST(CommandLine, TheVersionIsTheBuildsAndTheUsageNamesEveryLinkForm) {
  EXPECT_EQ(version_text(), "Talvoruna " + std::string(build::kAppVersion) + "\n");
  const std::string usage = usage_text();
  // Only the start of each form is looked for, so the wording and layout around it may change
  // freely.
  for (const char* form :
       {"talvoruna://open", "talvoruna://open?page=", "talvoruna://start?mode=", "talvoruna://ask",
        "talvoruna://auth?token=", "talvoruna://key/", "dictation-down", "--help", "--version"}) {
    SCOPED_TRACE(form);
    EXPECT_NE(usage.find(form), std::string::npos);
  }
}

}  // namespace
}  // namespace tv::app
