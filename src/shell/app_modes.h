// The two app modes of the setting app_mode: "stt" (dictation pastes into
// the focused application; the bar is hidden) and "ai_paste" (the bar is
// shown, dictated text goes to it, ghost mode is turned on). One routine
// switches modes; the page command, the mode shortcut and the links enter
// through it. Ghost mode's value before the first switch to "ai_paste" is
// kept in ghost_before_agent and given back on the switch back.
// Also the bar's look (bar_glass: "dark" or "warm").
//
// Threads: any. Window work is posted to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/result.h"
#include "shell/call_links.h"
#include "shell/ghost_mode.h"
#include "shell/startup_seams.h"

namespace tv {
class SettingsService;
}

namespace tv::app {

class AppModes {
 public:
  struct Parts {
    // Required: the windows' three roles and the live-call look-up.
    StartupWindows windows;
    std::shared_ptr<LiveCalls> calls;
    GhostMode* ghost = nullptr;
    CallLinks* call_links = nullptr;
    EmitAll emit;
    Notify notify;
    // The dictation records or transcribes (read once, at the check).
    std::function<bool()> dictation_busy;
    // Required: the settings file.
    std::shared_ptr<SettingsService> settings;
    // Required: the main thread's runner.
    std::shared_ptr<MainRunner> main;
  };
  explicit AppModes(Parts parts);

  // Switches to `mode` ("stt" or "ai_paste", not checked here); the mode is
  // written and every step runs even when it is the current one.
  // `check_live_call`: after a switch to "ai_paste" with no call, look for
  // a live call to rejoin 300 ms later.
  void set_app_mode(const std::string& mode, bool check_live_call);
  // "unknown mode: {}", "Stop the session first to switch modes.",
  // "Finish the recording first.", else the switch.
  Status set_app_mode_cmd(const std::string& mode);
  // The mode shortcut: "stt" <-> "ai_paste"; refused during a call (with a
  // notification) or a dictation (log only).
  void switch_mode_by_shortcut();
  // "unknown look: {}", the save's error, else "bar-glass-changed".
  Status set_bar_glass_cmd(const std::string& glass);

 private:
  void on_main(std::function<void(const StartupWindows&)> fn);
  Parts parts_;
};

}  // namespace tv::app
