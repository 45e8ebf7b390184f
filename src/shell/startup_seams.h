// What the start-up sequence, the links, the second launch and the mode
// switch need of the parts of the program around them, as small interfaces
// with do-nothing stand-ins: the windows (placement, the welcome and
// dashboard windows, the popover, the tour), the call engine's live-call
// look-up, and the background work whose services come later (log upload,
// cloud-audio loop, update check, previous-run report). A service that
// exists replaces its stand-in where the program is assembled.
//
// Threads: the window roles' members are called on the main thread (callers
// on other threads post there first); LiveCalls and BackgroundWork members
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_events.h"
#include "port/page_bridge.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "shell/window_requests.h"

namespace tv::app {

// The windows by label, as the start-up parts ask for them.
//
// Threads: every member on the main thread (callers on other threads post
// there first); none blocks.
class LabelledWindows {
 public:
  virtual ~LabelledWindows() = default;
  // Main thread; never blocks. A window of that label exists (declared, or
  // created on demand).
  virtual bool has_window(std::string_view label) = 0;
  // Main thread; never blocks. Plain show and hide by label; failures are
  // dropped.
  virtual void show(std::string_view label) = 0;
  // Main thread; never blocks.
  virtual void hide(std::string_view label) = 0;
  // Main thread; never blocks.
  virtual void close(std::string_view label) = 0;
};

// The overlays (the floating button, the bar, the dictation strip): where
// they go, how they stack, whether capture sees them, the button's menu and
// the loop that keeps the button on the user's monitor.
//
// Threads: every member on the main thread; none blocks.
class OverlayControl {
 public:
  virtual ~OverlayControl() = default;
  // Main thread; never blocks. Positions `float` from the float settings.
  virtual void place_float() = 0;
  // Main thread; never blocks. Positions `island` on its monitor.
  virtual void place_island() = 0;
  // Main thread; never blocks. The title-based window functions:
  // unfocusable, on top, no taskbar button.
  virtual void make_overlay(std::string_view title) = 0;
  // Main thread; never blocks. On top and shown.
  virtual void set_window_flags(std::string_view title) = 0;
  // Main thread; never blocks. Hidden from screen capture (or not).
  virtual void set_capture_excluded(std::string_view title, bool on) = 0;
  // Main thread; never blocks.
  virtual void bring_to_front(std::string_view title) = 0;
  // Main thread; never blocks. The island's show sequence (first
  // placement, show, "island-shown", kept on top), when the island exists.
  virtual void show_island() = 0;
  // Main thread; never blocks.
  virtual void refresh_float_visibility() = 0;
  // Main thread; never blocks. The floating button's context menu.
  virtual void show_float_menu() = 0;
  // Main thread; never blocks (the follow loop runs on a thread of its own).
  virtual void start_monitor_follow() = 0;
};

// The shell's own windows: onboarding, dashboard, tray popover, tour.
//
// Threads: every member on the main thread; none blocks.
class ShellScreens {
 public:
  virtual ~ShellScreens() = default;
  // Main thread; never blocks. The welcome window: created or shown.
  virtual void show_welcome() = 0;
  // Main thread; never blocks. Given the keyboard when visible.
  virtual void focus_welcome() = 0;
  // Main thread; never blocks. Opens the dashboard on a target ("history",
  // "calls:{id}", ...) or its default page; refuses by itself during
  // interview calls.
  virtual void open_dashboard(std::optional<std::string> target) = 0;
  // Main thread; never blocks.
  virtual void hide_popover() = 0;
  // Main thread; never blocks.
  virtual void refocus_popover() = 0;
  // Main thread; never blocks. Takes the tray icon's menu away and sends
  // its clicks to the popover.
  virtual void take_tray_clicks() = 0;
  // Main thread; never blocks.
  virtual void open_tour() = 0;
};

// The windows as the start-up sequence, the links and the mode switch reach
// them: each role on its own, all three required.
struct StartupWindows {
  StartupWindows() = default;
  StartupWindows(std::shared_ptr<LabelledWindows> labelled_windows,
                 std::shared_ptr<OverlayControl> overlay_control,
                 std::shared_ptr<ShellScreens> shell_screens)
      : labelled(std::move(labelled_windows)),
        overlays(std::move(overlay_control)),
        screens(std::move(shell_screens)) {}
  // One object that plays all three roles (the program's windows, a
  // test's recording of them).
  template <class W>
  StartupWindows(std::shared_ptr<W> all)  // NOLINT: implicit by design
      : StartupWindows(all, all, all) {}

  // Throws MissingPart naming the first role that was not handed in.
  void require_all() const {
    required(labelled, "the labelled windows");
    required(overlays, "the overlay control");
    required(screens, "the shell screens");
  }

  std::shared_ptr<LabelledWindows> labelled;
  std::shared_ptr<OverlayControl> overlays;
  std::shared_ptr<ShellScreens> screens;
};

// Until the window code is connected: no windows, nothing happens.
class NoStartupWindows final : public LabelledWindows, public OverlayControl, public ShellScreens {
 public:
  bool has_window(std::string_view) override { return false; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void close(std::string_view) override {}
  void place_float() override {}
  void place_island() override {}
  void make_overlay(std::string_view) override {}
  void set_window_flags(std::string_view) override {}
  void set_capture_excluded(std::string_view, bool) override {}
  void bring_to_front(std::string_view) override {}
  void show_island() override {}
  void refresh_float_visibility() override {}
  void show_float_menu() override {}
  void start_monitor_follow() override {}
  void show_welcome() override {}
  void focus_welcome() override {}
  void open_dashboard(std::optional<std::string>) override {}
  void hide_popover() override {}
  void refocus_popover() override {}
  void take_tray_clicks() override {}
  void open_tour() override {}
};

// The outcome of looking for a live call of the account.
enum class LiveCallCheck {
  CallRunning,      // one runs here now (it did already, or was rejoined)
  NoCall,           // none joined (offered to the user, or none live)
  AlreadyStarting,  // another start or rejoin is under way
  Failed,           // any other failure (the engine logs it)
};

class LiveCalls {
 public:
  virtual ~LiveCalls() = default;
  // A call runs in this process.
  virtual bool call_running() = 0;
  // Asks the service for a live call and rejoins it, or offers it
  // ("call-offer") when `offer_foreign` and another client started it.
  // Blocks on the network: call it from a task.
  virtual LiveCallCheck check_live_call(std::optional<std::string> session, bool offer_foreign) = 0;
};

// Until the live-call look-up exists: nothing runs, nothing is found.
class NoLiveCalls final : public LiveCalls {
 public:
  explicit NoLiveCalls(std::function<bool()> call_running = nullptr)
      : running_(std::move(call_running)) {}
  bool call_running() override { return running_ && running_(); }
  LiveCallCheck check_live_call(std::optional<std::string>, bool) override {
    return call_running() ? LiveCallCheck::CallRunning : LiveCallCheck::NoCall;
  }

 private:
  std::function<bool()> running_;
};

// The background work the start-up sequence starts, in its order. The
// subsystems (dictation's queue and key, the history sync, the recording
// recovery, ...) start in start_subsystems; the log upload, the cloud-audio
// loop and the update check each in a step of its own after them.
class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  // The previous run's report: installs the panic hook first, then reads
  // and rewrites the running marker.
  virtual void report_previous_run() = 0;
  // The program's subsystems (recording recovery, delivery queue, history
  // sync, key pre-fetch, and for someone signed in the shortcuts and key).
  virtual void start_subsystems() = 0;
  virtual void start_log_upload() = 0;
  virtual void start_cloud_audio() = 0;
  virtual void start_update_check() = 0;
};

class NoBackgroundWork : public BackgroundWork {
 public:
  void report_previous_run() override {}
  void start_subsystems() override {}
  void start_log_upload() override {}
  void start_cloud_audio() override {}
  void start_update_check() override {}
};

// Sends an event to every page.
using EmitAll = bridge::EmitEvent;
// Every page through `events`; nothing is sent without them.
EmitAll page_emit_all(std::shared_ptr<port::PageEvents> events);

// Shows a desktop notification.
using Notify = std::function<void(std::string_view title, std::string_view body)>;

}  // namespace tv::app
