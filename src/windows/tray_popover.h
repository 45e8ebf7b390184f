// The tray menu page in a small frameless window just above the tray icon.
// A click on the icon shows it (made on the first click) or hides it when it
// is up; a loss of focus hides it, except within 350 ms of showing, when the
// popover itself is in front, and within 2 s when the focus went to a panel
// (or nowhere), in which case it takes the focus back.
//
// Threads: on_tray_click and the window events on the main thread; the other
// entry points from any thread (their window work is carried there).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "port/host_windows.h"
#include "port/monitors.h"
#include "port/page_host.h"
#include "port/ports.h"
#include "port/tray_host.h"
#include "port/window_events.h"
#include "port/window_layout.h"
#include "runtime/main_thread.h"
#include "shell/shell_timers.h"

namespace tv::app {

inline constexpr const char* kPopoverLabel = "popover";

// What the desktop says is in front, as the popover's focus rules ask it.
struct ForegroundFacts {
  std::function<bool()> popover_in_front;
  std::function<bool(std::chrono::nanoseconds since_shown)> tray_overflow_in_front;
  std::function<std::string()> describe;
};
// The desktop's answers (the platform's window queries over `ports`).
ForegroundFacts system_foreground_facts(std::shared_ptr<port::Ports> ports);

// Where the popover goes, in physical pixels, for an icon corner (ax, ay),
// the popover's scale s and height h (logical), on the monitor rectangle.
port::PhysicalPosition popover_position(port::PhysicalPosition icon, double s, double h,
                                        port::PhysicalPosition monitor_at,
                                        port::PhysicalSize monitor_size);

class TrayPopover {
 public:
  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::WindowEvents& events;
    port::Monitors& monitors;
    port::PageHost& pages;
    MainRunner& main;  // the main thread, where the host is called
  };

  TrayPopover(Host host, std::shared_ptr<ShellTimers> timers, ForegroundFacts facts);

  void on_tray_click(const port::TrayClick& click);
  // The page's content height; clamped to 200 ... 760.
  void resize_popover_window(double height);
  void hide_popover_window();
  // After a change of the app mode: the visible popover takes the focus again.
  void refocus_popover();
  void on_popover_window_event(const port::WindowEvent& e);

  double popover_height() const;

 private:
  void position_popover(port::PhysicalPosition icon);
  void hide_on_main();
  long long ms_since_shown() const;

  Host host_;
  std::shared_ptr<ShellTimers> timers_;
  ForegroundFacts facts_;
  mutable std::mutex height_mu_;
  double popover_height_ = 480.0;
  std::mutex rect_mu_;
  std::optional<port::PhysicalPosition> last_tray_rect_;
  mutable std::mutex shown_mu_;
  std::optional<SteadyTime> popover_shown_at_;
};

}  // namespace tv::app
