// Where one of the program's windows sits and how it behaves among the
// others: size and position in physical or logical pixels, stacking, focus
// and pointer input, and a move with the mouse. The windows themselves are
// host_windows.h's; port/linux/gtk_windows.cpp implements this on the
// desktop.
//
// Threads: every member is called on the main thread; none blocks.
#pragma once

#include <string>

#include "port/window_types.h"
#include "runtime/result.h"

namespace tv::port {

class WindowLayout {
 public:
  virtual ~WindowLayout() = default;

  // Main thread; never blocks.
  virtual Status set_size(const std::string& label, LogicalSize size) = 0;
  // Main thread; never blocks.
  virtual Status set_position(const std::string& label, PhysicalPosition position) = 0;
  // Main thread; never blocks. The outer top-left corner in logical pixels
  // of the window's monitor.
  virtual Status set_logical_position(const std::string& label, LogicalPosition position) = 0;
  // Main thread; never blocks.
  virtual Result<PhysicalPosition> outer_position(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual Result<PhysicalSize> outer_size(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  // Main thread; never blocks.
  virtual Status set_focusable(const std::string& label, bool on) = 0;
  // Main thread; never blocks. Also keeps the window off the pagers and
  // window switchers.
  virtual Status set_skip_taskbar(const std::string& label, bool on) = 0;
  // Main thread; never blocks. With `on`, pointer input passes through the
  // window to the ones below.
  virtual Status set_ignore_cursor_events(const std::string& label, bool on) = 0;
  // Main thread; never blocks. Puts the window at the top of its stacking
  // layer (above the other always-on-top windows when it is one) without
  // moving, resizing or activating it.
  virtual Status raise(const std::string& label) = 0;
  // Main thread; returns at once (the move goes on while the button is
  // held). Starts a move of the window with the mouse.
  virtual Status start_dragging(const std::string& label) = 0;
};

}  // namespace tv::port
