// The guided tour's card: a small frameless window beside the floating
// button with an arrow aimed at the button's centre. The card's page
// measures itself and asks to be placed; the answer says on which side of
// the button the card lies and where the arrow points.
//
// Threads: any; window work runs on the main thread (place_tour_window is
// called there and answers at once).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "port/host_windows.h"
#include "port/monitors.h"
#include "port/page_host.h"
#include "port/window_layout.h"
#include "runtime/main_thread.h"
#include "shell/shell_timers.h"

namespace tv::app {

inline constexpr const char* kTourLabel = "tour";

struct TourPlacement {
  std::string side;         // "left" or "right" of the button
  double arrow_offset = 0;  // from the card's top edge to the button's centre line
  bool operator==(const TourPlacement&) const = default;
};

// The side of the button a tour card takes, as the pages read it.
enum class TourSide { Left, Right };
constexpr std::string_view json_name(TourSide s) { return s == TourSide::Left ? "left" : "right"; }
constexpr std::array<TourSide, 2> page_values(TourSide) {
  return {TourSide::Left, TourSide::Right};
}

class TourWindow {
 public:
  static constexpr double kWidth = 312;

  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::Monitors& monitors;
    port::PageHost& pages;
    MainRunner& main;  // the main thread, where the host is called
  };

  TourWindow(Host host, std::shared_ptr<ShellTimers> timers);

  // 900 ms later: makes the card (hidden until it is placed), or restarts
  // the open tour and shows the card again.
  void start_tour_window();
  // Main thread.
  TourPlacement place_tour_window(double height);
  void close_tour_window(bool finished);

 private:
  void open_on_main();

  Host host_;
  std::shared_ptr<ShellTimers> timers_;
};

}  // namespace tv::app
