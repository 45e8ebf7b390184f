// The program's windows as the parts around them reach them: the start-up
// sequence, links and mode switch (the roles of StartupWindows), the call
// engine
// (CallShell), the window commands (LargerWindows) and dictation
// (DictationShell, PreviewStrip) all go to the one set of window objects:
// the overlays (the floating button and the bar), the shell's small windows
// (dashboard, onboarding, popover, menus, tour, strip, dock), monitor follow
// and ghost mode.
//
// The parts are built before the window objects exist (the shell's start-up
// services before the subsystems, the call engine before the overlays that
// ask it whether a call runs), so these objects are handed out first and
// connected once, when the subsystems are built, before the loop runs.
// Until then, and for a window object that is missing, a call does nothing.
//
// Threads: the LabelledWindows, OverlayControl and ShellScreens members on
// the main thread; the others from any thread (the window objects hand
// their work to the main thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call/call_seams.h"
#include "dictation/dictation_seams.h"
#include "port/ports.h"
#include "shell/startup_seams.h"
#include "shell/window_requests.h"
#include "windows/monitor_follow.h"
#include "windows/window_seams.h"

namespace tv::call {
class CallEngine;
}
namespace tv::dictation {
class Dictation;
}

namespace tv::app {

class AppModes;
class GhostMode;
class OverlayWindows;
class ShellWindows;

class ProgramWindows final : public LabelledWindows,
                             public OverlayControl,
                             public ShellScreens,
                             public call::CallShell,
                             public LargerWindows,
                             public dictation::DictationShell {
 public:
  struct Targets {
    // The roles of the program's window host once it is built (none before
    // and after).
    std::function<OverlayHost()> host;
    std::shared_ptr<OverlayWindows> overlays;
    // The shell's small windows once the window host exists (null before).
    std::function<ShellWindows*()> shell;
    GhostMode* ghost = nullptr;
    AppModes* modes = nullptr;
    dictation::Dictation* dictation = nullptr;
    // What the monitor follow reads, and the clock it sleeps on.
    std::function<Settings()> settings;
    const Clock* clock = nullptr;
    // The main thread's runner the monitor follow posts to.
    std::shared_ptr<MainRunner> main;
  };
  // The desktop's windows are read through `ports`.
  explicit ProgramWindows(std::shared_ptr<port::Ports> ports);
  ~ProgramWindows() override;

  // Once, before the loop runs.
  void connect(Targets targets);

  // LabelledWindows, OverlayControl, ShellScreens
  bool has_window(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void place_float() override;
  void place_island() override;
  void make_overlay(std::string_view title) override;
  void set_window_flags(std::string_view title) override;
  void set_capture_excluded(std::string_view title, bool on) override;
  void bring_to_front(std::string_view title) override;
  void show_welcome() override;
  void focus_welcome() override;
  void open_dashboard(std::optional<std::string> target) override;
  void hide_popover() override;
  void refocus_popover() override;
  void show_island() override;
  void refresh_float_visibility() override;
  void show_float_menu() override;
  void take_tray_clicks() override;
  void start_monitor_follow() override;
  void open_tour() override;
  void close(std::string_view label) override;

  // call::CallShell
  void set_answer_keys(bool on) override;
  void lock_ghost_mode_for_call() override;
  void unlock_ghost_mode_after_call() override;
  void hide_dashboard() override;
  void undock_island() override;

  // LargerWindows
  void show_welcome_window() override;
  void hide_popover_window() override;

  // dictation::DictationShell
  void open_dashboard() override;
  void switch_mode_by_shortcut() override;

  // The strip that shows dictation's words as they come.
  std::shared_ptr<dictation::PreviewStrip> preview_strip();

  // Dictation, once connected (null before).
  dictation::Dictation* dictation() const { return targets_.dictation; }

  // The stop of monitor follow, with the other loops on the exit path.
  void stop();

 private:
  ShellWindows* shell() const;
  OverlayHost host() const;

  std::shared_ptr<port::Ports> ports_;
  Targets targets_;
  std::atomic<bool> connected_{false};
  std::unique_ptr<MonitorFollow> follow_;
};

// The call engine's live-call look-up for the shell, connected once the
// engine is built.
class ProgramLiveCalls final : public LiveCalls {
 public:
  void connect(std::shared_ptr<call::CallEngine> engine);
  bool call_running() override;
  LiveCallCheck check_live_call(std::optional<std::string> session, bool offer_foreign) override;

 private:
  std::shared_ptr<call::CallEngine> engine_;
};

}  // namespace tv::app
