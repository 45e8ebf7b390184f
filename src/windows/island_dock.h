// The assistant bar docks into the dashboard while the user works there: it
// glides to 380 x 38 centred 8 pixels below the dashboard's top edge and
// follows the dashboard's moves; when the dashboard loses the focus for
// good, is minimized, hidden or closed, it glides back to where it was. Both
// pages hear "island-dock" (true, false) before a glide and the bar hears
// "island-dock-settled" after the last step of the glide that was not
// overtaken by a newer one.
//
// Threads: the entry points from any thread; the window work, the settle
// checks and the glide's steps run on the main thread (through the timers).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_events.h"
#include "port/window_layout.h"
#include "runtime/main_thread.h"
#include "shell/shell_timers.h"

namespace tv::app {

struct LogicalFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LogicalFrame&) const = default;
};

// The window's outer frame in logical pixels; none when the position, the
// size or the scale cannot be read.
std::optional<LogicalFrame> logical_window_frame(const port::WindowLayout& layout,
                                                 const std::string& label);

class IslandDock {
 public:
  static constexpr double kDockedWidth = 380, kDockedHeight = 38, kTopGap = 8;
  static constexpr int kGlideSteps = 14;
  static constexpr Millis kGlideStep{16}, kSettleDock{300}, kSettleUndock{250};

  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::WindowEvents& events;
    port::PageHost& pages;
    MainRunner& main;  // the main thread, where the host is called
  };

  // `call_mode`: the mode of the running call, none without one.
  IslandDock(Host host, std::shared_ptr<ShellTimers> timers,
             std::function<std::optional<std::string>()> call_mode);

  // Installs the dashboard's window-event handler on the dashboard window.
  void attach_to_dashboard();
  void on_dashboard_window_event(const port::WindowEvent& e);
  // 300 ms later: docks when the dashboard is in use and no interview-type
  // call runs.
  void settle_island_dock();
  // 250 ms later: undocks unless the dashboard is shown and it or the bar
  // has the focus.
  void check_undock_after_blur();
  void dock_island();
  void undock_island();
  void follow_dashboard_with_bar();
  bool bar_is_docked() const;

 private:
  void dock_on_main();
  void undock_on_main();
  bool dashboard_is_active() const;
  std::optional<LogicalFrame> docked_bar_rect(double width, double height) const;
  void glide_bar(const LogicalFrame& target);
  void glide_step(std::uint64_t generation, LogicalFrame start, LogicalFrame target, int step);

  Host host_;
  std::shared_ptr<ShellTimers> timers_;
  std::function<std::optional<std::string>()> call_mode_;
  mutable std::mutex slot_mu_;
  std::optional<LogicalFrame> bar_dock_slot_;  // the bar's frame before it docked
  std::atomic<std::uint64_t> glide_generation_{0};
};

}  // namespace tv::app
