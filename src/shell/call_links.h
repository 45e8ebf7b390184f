// The two tasks that connect the shell to a call already running on the
// account: a look a short while after start-up or after a switch to the
// assistant mode (rejoin the call, or offer one another client started),
// and the one a link starts when it asks the bar to take a call (rejoin the
// named call if possible, otherwise prepare the bar for the remembered call
// mode), which ends by asking the bar to take the keyboard.
//
// Threads: both start a task and return at once; the tasks block on the
// network through LiveCalls and read and write the settings file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/startup_seams.h"

namespace tv {
class SettingsService;
class TaskPool;
}  // namespace tv

namespace tv::app {

class CallLinks {
 public:
  struct Parts {
    std::shared_ptr<LiveCalls> calls;
    EmitAll emit;
    // Runs a task (on `pool` by default).
    std::function<void(std::function<void()>)> spawn;
    // Waits in a task; false when the program ends meanwhile (`pool`'s
    // stop by default), and the task then does nothing more.
    std::function<bool(std::chrono::milliseconds)> sleep;
    // Whether someone is signed in (the sign-in marker by default).
    std::function<bool()> signed_in;
    // The program's task pool, for the runner and the wait above; required
    // unless both are given.
    TaskPool* pool = nullptr;
    // Required: the settings file.
    std::shared_ptr<SettingsService> settings;
  };
  explicit CallLinks(Parts parts);

  // After `delay`: when someone is still signed in and the mode is still
  // "ai_paste", looks for a live call (offering a foreign one).
  void check_live_call_soon(std::chrono::milliseconds delay);
  // Rejoins `session` if it can; without a call afterwards, sets the call
  // type the settings remember ("agent-mode-changed"); then
  // "island-focus-ask" with whether a call runs.
  void start_call_from_link(std::optional<std::string> session);

 private:
  Parts parts_;
};

}  // namespace tv::app
