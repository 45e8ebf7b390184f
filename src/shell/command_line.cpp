/*
 * Decides from the arguments alone whether to print a text or start the program, and builds the
 * two texts. Nothing here prints or exits; the caller gets an answer or a string and acts on it.
 */
#include "shell/command_line.h"

#include "build_config.h"

namespace tv::app {

// Starts at 1 to pass over the program's name, so an empty list also means Start. Arguments are
// compared whole: "--help=all" doesn't count as "--help".
CommandLineAnswer read_command_line(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return CommandLineAnswer::Version;
    if (args[i] == "--help") return CommandLineAnswer::Help;
  }
  return CommandLineAnswer::Start;
}

std::string version_text() {
  std::string text = "Talvoruna ";
  text += build::kAppVersion;
  text += "\n";
  return text;
}

std::string usage_text() {
  return "Usage: talvoruna [LINK...]\n"
         "       talvoruna --help | --version\n"
         "\n"
         "Starts Talvoruna, or hands the links to the copy already running.\n"
         "\n"
         "Links it opens:\n"
         "  talvoruna://open                      the dashboard\n"
         "  talvoruna://open?page=home|history|calls\n"
         "  talvoruna://open?page=calls&id=ID     a saved call\n"
         "  talvoruna://start?mode=meeting|interview|sales\n"
         "                                        starts a call in that mode\n"
         "  talvoruna://ask[?session=ID]          opens the assistant (on that call)\n"
         "  talvoruna://auth?token=TOKEN&nonce=NONCE\n"
         "                                        completes a sign-in begun in the browser\n"
         "  talvoruna://key/KEY                   a desktop key binding, for the copy running:\n"
         "                                        dictation-down, dictation-up, answer-short,\n"
         "                                        answer-deep, mode-switch, dashboard, shortcut\n"
         "\n"
         "Options:\n"
         "  --help     prints this text and exits\n"
         "  --version  prints the version and exits\n";
}

}  // namespace tv::app
