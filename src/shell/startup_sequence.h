// The start-up sequence: what the running program does once, on the main
// thread, when its loop is up and the declared windows exist. In order: it
// keeps the application handle, runs the one-time reset, listens for links
// that arrive later, applies launch at login, writes the launch line,
// reports the previous run (which puts the panic hook in place before any
// thread of ours starts), starts the background work, prepares the windows
// for someone signed in or not, starts the monitor follow, shows the bar in
// the assistant mode, listens to the pages' button and onboarding events,
// takes the tray clicks, and finally handles the links it was started with
// -- or, started without one in the assistant mode, looks for a live call
// two seconds later. No step reports a failure; each logs its own.
//
// Also the onboarding hand-over ("onboarding-complete"): launch at login
// on once, the welcome window closed, the floating button shown, the
// shortcuts and the key hook armed, the tour opened.
//
// Threads: run() and the page-event handlers on the main thread; the
// onboarding's settings work where the event arrives, its windows on the
// main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "runtime/result.h"
#include "shell/app_modes.h"
#include "shell/call_links.h"
#include "shell/deep_links.h"
#include "shell/ghost_mode.h"
#include "shell/second_launch.h"
#include "shell/shell_timers.h"
#include "shell/startup_seams.h"

namespace tv {
class SettingsService;
}

namespace tv::app {

class StartupSequence {
 public:
  struct Parts {
    // Required: the windows' three roles and the live-call look-up.
    StartupWindows windows;
    std::shared_ptr<LiveCalls> calls;
    // Required: the background work it starts.
    std::shared_ptr<BackgroundWork> background;
    DeepLinkFacility* links = nullptr;
    DeepLinks* deep_links = nullptr;
    CallLinks* call_links = nullptr;
    EmitAll emit;
    std::function<void()> run_fresh_start_migration;
    std::function<void(bool on)> apply_launch_at_login;
    std::function<void()> log_launch_line;
    // From here on notifications are shown.
    std::function<void()> mark_application_ready;
    // The pages' events reach `handler` (the host's page-event handler).
    std::function<void(
        std::function<void(const std::string& event, const std::string& payload)> handler)>
        listen_page_events;
    // The floating button's click: a Toggle press from the button.
    std::function<void()> on_float_icon_clicked;
    // The keyboard entry points the onboarding arms.
    std::function<Status()> register_global_shortcuts;
    std::function<void()> start_dictation_key_listener;
    // Required: runs `fn` on the main thread after `delay`, without making
    // start-up wait (the program's: main_after_delay).
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> after_delay;
    // Required: the settings file.
    std::shared_ptr<SettingsService> settings;
    // Required: the main thread's runner.
    std::shared_ptr<MainRunner> main;
  };
  explicit StartupSequence(Parts parts);

  // The sequence; runs once.
  void run();
  // The pages' events the sequence listens to.
  void on_page_event(const std::string& event, const std::string& payload);
  // "onboarding-complete".
  void finish_onboarding();

 private:
  void on_main(std::function<void(const StartupWindows&)> fn);
  void finish_onboarding_windows();

  Parts parts_;
  bool ran_ = false;
};

// The program's delayed run: `fn` runs on the main thread after `delay`,
// through the shell's timers (kept alive by the returned function); it is
// dropped when the timers' pool has stopped meanwhile.
std::function<void(std::chrono::milliseconds, std::function<void()>)> main_after_delay(
    std::shared_ptr<ShellTimers> timers);

}  // namespace tv::app
