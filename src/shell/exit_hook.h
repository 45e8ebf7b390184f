// What happens when the program ends through its exit path (the quit item,
// a restart, the session asking it to end): a downloaded update that is
// still pending is installed first, then the running marker is removed, so
// the next start knows this run ended normally. The program builds one
// ExitPath and hands it to what ends or restarts it; its steps run once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace tv::app {

struct ExitSteps {
  std::function<void()> install_update_on_quit;
  std::function<void()> clear_running_marker;
};

class ExitPath {
 public:
  // `restart_action` is what restart() does after the steps instead of
  // starting this executable afresh (a probe that reports the restart).
  explicit ExitPath(std::function<void()> restart_action = nullptr);
  ExitPath(const ExitPath&) = delete;
  ExitPath& operator=(const ExitPath&) = delete;

  // Installed by the update subsystem at start-up. Steps left empty do
  // nothing.
  void set_steps(ExitSteps steps);

  // Runs the steps, in order, the first time it is called; later calls do
  // nothing. Any thread; the caller ends the process afterwards.
  void run_steps();

  // Where request_exit sends its code; the program installs its loop's quit.
  void set_requester(std::function<void(int)> quit);

  // Ends the process through the exit path with `code`: the host's loop is
  // asked to quit and the steps run once after it (see program.h). Without
  // a loop, the steps run here and the process ends.
  void request_exit(int code);

  // Runs the steps and starts the program afresh in this process (same
  // executable, no arguments: a link of this run must not be handled twice).
  // Does not return.
  [[noreturn]] void restart();

  // The installed update's step alone, set by the update subsystem; the
  // running marker's step stays as it was.
  void set_install_update_on_quit(std::function<void()> install);
  // Called before the program is started afresh after an update (the
  // single-instance socket is let go there, so the new program can take it).
  void set_release_before_restart(std::function<void()> release);
  // Starts the just-installed program in this process without the steps:
  // the running marker stays for the next start to report the update, as
  // after an installer that ends the process. Does not return.
  [[noreturn]] void restart_into_update();

 private:
  std::mutex mu_;
  ExitSteps steps_;
  bool ran_ = false;
  std::function<void(int)> quit_;
  std::function<void()> release_before_restart_;
  const std::function<void()> restart_action_;
};

// The path this executable was started from (empty when the system
// cannot tell); the installed file's path even after an update replaced it.
std::string running_executable_path();

}  // namespace tv::app
