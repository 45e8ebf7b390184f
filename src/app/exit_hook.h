// What happens when the program ends through its exit path (the quit item,
// a restart, the session asking it to end): a downloaded update that is
// still pending is installed first, then the running marker is removed, so
// the next start knows this run ended normally. It runs once per process.
#pragma once

#include <functional>
#include <string>

namespace tv::app {

struct ExitSteps {
  std::function<void()> install_update_on_quit;
  std::function<void()> clear_running_marker;
};

// Installed by the update subsystem at start-up. Steps left empty do nothing.
void set_exit_steps(ExitSteps steps);

// Runs the steps, in order, the first time it is called; later calls do
// nothing. Any thread; the caller ends the process afterwards.
void run_exit_hook();

// Ends the process through the exit path with `code`: the host's loop is
// asked to quit and the hook runs once after it (see program.h).
void request_exit(int code);
// Runs the exit hook and starts the program afresh in this process (same
// executable, no arguments: a link of this run must not be handled twice).
// Does not return.
[[noreturn]] void restart_program();

// The path this executable was started from (empty when the system
// cannot tell); the installed file's path even after an update replaced it.
std::string running_executable_path();

// Where request_exit sends its code; the program installs its loop's quit.
void set_exit_requester(std::function<void(int)> quit);

// Test seams: what restart_program does after the hook (default: exec).
void set_restart_action_for_tests(std::function<void()> action);
void reset_exit_hook_for_tests();

}  // namespace tv::app
