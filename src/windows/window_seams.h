// What the window commands and overlay code use of the larger windows (the
// dashboard, onboarding and the tray popover), which are built elsewhere in
// the shell. The stand-in does nothing, so the commands answer before those
// windows exist.
//
// Threads: called on the main thread.
#pragma once

#include <optional>
#include <string>

namespace tv::app {

class LargerWindows {
 public:
  virtual ~LargerWindows() = default;
  // Opens the dashboard at `page` ("calls:<id>" for one call), or sends the
  // open one "dashboard-navigate" and brings it forward; refuses (with its
  // own notification) while an interview runs.
  virtual void open_dashboard(std::optional<std::string> page) = 0;
  virtual void show_welcome_window() = 0;
  // Hides the tray popover when it is open.
  virtual void hide_popover_window() = 0;
};

class NoLargerWindows final : public LargerWindows {
 public:
  void open_dashboard(std::optional<std::string>) override {}
  void show_welcome_window() override {}
  void hide_popover_window() override {}
};

}  // namespace tv::app
