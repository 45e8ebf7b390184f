// The two arguments answered before anything starts: `--version` and
// `--help` print their text and end the process, without a window, the
// second-launch socket or any folder of the program. Every other argument
// (a link of our scheme, or anything ignored today) starts the program.
#pragma once

#include <string>
#include <vector>

namespace tv::app {

enum class CommandLineAnswer { Start, Version, Help };

// What `args` (argv[0] first) asks: the first of `--version` and `--help`
// among the arguments, else to start.
CommandLineAnswer read_command_line(const std::vector<std::string>& args);

// "Talvoruna 2.12.2" and a newline.
std::string version_text();

// The usage: how to start the program and the link forms it opens.
std::string usage_text();

}  // namespace tv::app
