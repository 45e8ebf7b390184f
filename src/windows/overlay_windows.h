// The three overlay windows (the floating button `float`, the bar `island`,
// the dictation strip `preview`): where the button and the bar go, when the
// button is shown, how the pages resize and drag them, how the bar is shown,
// and ghost mode applied to them. The windows themselves are created from
// the application configuration; this only acts on them by label.
//
// Threads: the page commands run on the main thread. The operations that
// other subsystems call (place_float_window, refresh_float_visibility,
// show_island, hide_dashboard, show_float, hide_float, apply_ghost_mode) may
// be called from any thread: off the main thread they post themselves there
// and return.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "windows/float_drag.h"

#include "bridge/page_events.h"
#include "config/settings.h"
#include "port/ports.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"
#include "shell/window_requests.h"

namespace tv::app {

struct OverlayServices {
  // Required: the window host's roles (none while there is no host).
  std::function<OverlayHost()> host;
  // Required: the button's drag state, shared with monitor follow and
  // drag_end.
  std::shared_ptr<FloatDrag> drag;
  // Required: the settings, read fresh on every use.
  std::function<Settings()> settings;
  // Default: nobody is signed in (the program asks the sign-in marker).
  std::function<bool()> signed_in;
  // A call is in the call slot. Default: never (the program connects it).
  std::function<bool()> call_running;
  // An event to all pages. Default: dropped (the program hands in its own).
  bridge::EmitEvent emit_all;
  // Required: the desktop's windows.
  std::shared_ptr<port::Ports> ports;
  // Required: the main thread's runner; calls from elsewhere are posted there.
  std::shared_ptr<MainRunner> main;
};

class OverlayWindows {
 public:
  explicit OverlayWindows(OverlayServices services);

  // --- for the start-up sequence, the call engine, modes and links ---
  // The button at the settings' edge and position on its monitor.
  void place_float_window();
  // Shown when signed in and no call runs, hidden otherwise.
  void refresh_float_visibility();
  void show_float();
  void hide_float();
  // The bar's first position (once per run).
  void place_island_window();
  // In "ai_paste" mode, shows a hidden bar.
  void show_island();
  // Placement, show, "island-shown", then always on top and shown again.
  void island_show_sequence();
  void hide_dashboard();
  // Hides the three overlays from screen capture (or not) and tells pages.
  void apply_ghost_mode(bool on);

  // --- page commands ---
  // The bar's visibility afterwards, or the sentence the page shows.
  Result<bool> toggle_island();
  // Brings the bar to the front for typing.
  void focus_island();
  // Brings the window titled `title` to the front for typing; the first
  // window brought gets the listener that takes the keyboard away again.
  void bring_to_front(const std::string& title);
  void resize_island(double width, double height);
  void resize_float_window(double width, double height);
  void drag_float_window(double dx, double dy);

  bool island_placed() const { return island_placed_.load(); }
  FloatDrag& float_drag() const { return *s_.drag; }

 private:
  OverlayHost host() const;
  // True when the call had to be posted to the main thread.
  bool posted(std::function<void()> fn);

  OverlayServices s_;
  std::atomic<bool> island_placed_{false};
  WindowFront front_;
};

}  // namespace tv::app
