// Ghost mode: the overlay windows (floating button, bar, dictation strip)
// kept out of screen captures. The user's choice is the setting ghost_mode;
// during an interview-type call the call engine locks it on, and while the
// lock is held it cannot be turned off. The lock remembers the choice the
// user had when it was taken, in memory only, and unlocking restores it.
//
// Applying the state to the windows is not done here: every accepted change
// is handed, on the main thread, to the listeners (the window code hides the
// three windows from capture and tells the pages "ghost-mode-changed"). X11
// cannot hide a window from capture; the window code logs that and the state
// is kept all the same, so pages and locks behave alike everywhere.
//
// Threads: any. The lock's own mutex is held only to read, set or take the
// remembered value, never while settings are saved or listeners run.
#pragma once

#include <memory>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/main_thread.h"
#include "shell/startup_seams.h"

namespace tv {
class SettingsService;
}

namespace tv::app {

class GhostMode {
 public:
  // `settings` empty: a service of its own over no folder (the defaults;
  // saves fail).
  // Listeners are told on `main`'s thread.
  GhostMode(EmitAll emit, std::shared_ptr<MainRunner> main,
            std::shared_ptr<SettingsService> settings = nullptr);

  // Turns ghost mode on or off. Turning it off while the call lock is held
  // is refused: logged, and "ghost-mode-changed" true tells a page that had
  // moved its switch to put it back. Otherwise saves, logs and hands the
  // new value to the listeners on the main thread.
  void set(bool on);
  // When an interview-type call starts: remembers the user's choice (a
  // second lock keeps the first one's) and turns ghost mode on.
  void lock_for_call();
  // When that call ends: restores the remembered choice. Without a lock
  // it does nothing at all.
  void unlock_after_call();
  bool locked() const;

  // The pages' commands.
  void ghost_on_cmd();           // turns it on when the saved value is off
  void toggle_ghost_mode_cmd();  // the opposite of the saved value

  // Called on the main thread with the new value after every accepted
  // change (window code connects here).
  void on_changed(std::function<void(bool on)> listener);

 private:
  void notify(bool on);

  EmitAll emit_;
  std::shared_ptr<MainRunner> main_;
  std::shared_ptr<SettingsService> settings_;
  mutable std::mutex lock_mu_;
  std::optional<bool> lock_;
  std::mutex listeners_mu_;
  std::vector<std::function<void(bool)>> listeners_;
};

}  // namespace tv::app
