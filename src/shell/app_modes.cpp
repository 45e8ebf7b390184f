/*
 * Carries out the switch between the modes "ai_paste" and "stt" and saves the bar's look. The page
 * command and the shortcut first refuse while a call or a dictation runs, then both go through
 * set_app_mode, which makes no such checks. That routine works in a fixed order: save the mode,
 * settle ghost mode, send the event, then post the window work to the main thread. The settings
 * file is the shared state, and ghost_before_agent in it carries ghost mode's earlier value from
 * one switch to the next.
 */
#include "shell/app_modes.h"

#include "shell/shell_events.h"

#include <nlohmann/json.hpp>
#include "config/app_folders.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/main_thread.h"

#include "runtime/required.h"
#include "runtime/strict_json.h"

namespace tv::app {

namespace {
constexpr auto kModeLiveCallDelay = std::chrono::milliseconds(300);
}  // namespace

// The ghost, call_links, emit and notify parts may be empty and are tested at each use. An empty
// dictation_busy becomes "not busy", so the callers can call it untested.
AppModes::AppModes(Parts parts) : parts_(std::move(parts)) {
  parts_.windows.require_all();
  required(parts_.calls, "the live-call look-up");
  required(parts_.settings, "the settings service");
  required(parts_.main, "the main-thread runner");
  if (!parts_.dictation_busy) parts_.dictation_busy = [] { return false; };
}

// The task gets its own copy of the windows, so it doesn't reach back into this object when it
// runs later.
void AppModes::on_main(std::function<void(const StartupWindows&)> fn) {
  parts_.main->post([w = parts_.windows, fn = std::move(fn)] { fn(w); });
}

void AppModes::set_app_mode(const std::string& mode, bool check_live_call) {
  // 1. The mode itself; a failed save leaves the old mode on disk and the
  // switch goes on in memory and on screen.
  if (auto st = parts_.settings->update([&](Settings& s) { s.app_mode = mode; }); !st) {
    append_log_line("[app] couldn't save the mode: " + st.error());
  }
  // 2. Ghost mode: remembered on the way in, given back on the way out.
  std::optional<bool> restore;
  bool turn_on = false;
  {
    // Held over the load and the save below, so that both work on one state of the settings.
    auto lock = parts_.settings->write_lock();
    Settings s = parts_.settings->load();
    if (mode == "ai_paste") {
      // Only the first switch in stores the value. With ghost mode off, it stores false and turns
      // ghost mode on; storing again on a second switch would remember true and lose the user's
      // choice.
      if (!s.ghost_before_agent) {
        s.ghost_before_agent = s.ghost_mode;
        (void)parts_.settings->save(s);
      }
      turn_on = !s.ghost_mode;
    } else if (s.ghost_before_agent) {
      const bool remembered = *s.ghost_before_agent;
      s.ghost_before_agent.reset();
      (void)parts_.settings->save(s);
      // Nothing is set when the remembered value already holds: remembered true and still true
      // leaves restore empty.
      if (remembered != s.ghost_mode) restore = remembered;
    }
  }
  // Applied only after the block above has given up the write lock.
  if (parts_.ghost) {
    if (turn_on) parts_.ghost->set(true);
    if (restore) parts_.ghost->set(*restore);
  }
  // 3.
  if (parts_.emit) parts_.emit(bridge::event_message(kModeChangedEvent, mode));
  // 4./5. The bar.
  if (mode == "ai_paste") {
    // The delayed look is only for a switch without a call here.
    if (check_live_call && !parts_.calls->call_running() && parts_.call_links) {
      parts_.call_links->check_live_call_soon(kModeLiveCallDelay);
    }
    on_main([](const StartupWindows& w) {
      if (w.labelled->has_window("island")) w.overlays->show_island();
      w.overlays->refresh_float_visibility();
      w.screens->refocus_popover();
    });
  } else {
    on_main([](const StartupWindows& w) {
      if (w.labelled->has_window("island")) w.labelled->hide("island");
      w.overlays->refresh_float_visibility();
    });
  }
}

Status AppModes::set_app_mode_cmd(const std::string& mode) {
  if (mode != "ai_paste" && mode != "stt") return err("unknown mode: " + mode);
  if (parts_.calls->call_running()) return err("Stop the session first to switch modes.");
  if (parts_.dictation_busy()) return err("Finish the recording first.");
  set_app_mode(mode, true);
  return {};
}

void AppModes::switch_mode_by_shortcut() {
  if (parts_.calls->call_running()) {
    append_log_line("[app] ⌘/ ignored: a session is running");
    if (parts_.notify) parts_.notify("Talvoruna", "Stop the session first to switch modes.");
    return;
  }
  if (parts_.dictation_busy()) {
    append_log_line("[app] ⌘/ ignored: recording");
    return;
  }
  const std::string old = parts_.settings->load().app_mode;
  // Any stored mode other than "stt" leads to "stt".
  const std::string next = old == "stt" ? "ai_paste" : "stt";
  append_log_line("[app] ⌘/ switched mode " + old + " → " + next);
  set_app_mode(next, true);
}

Status AppModes::set_bar_glass_cmd(const std::string& glass) {
  if (glass != "dark" && glass != "warm") return err("unknown look: " + glass);
  // A failed save returns here, so the event tells only of a look that was stored.
  TV_TRY(parts_.settings->update([&](Settings& s) { s.bar_glass = glass; }));
  if (parts_.emit) parts_.emit(bridge::event_message(kBarGlassChangedEvent, glass));
  return {};
}

}  // namespace tv::app
