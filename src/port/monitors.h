// The screens the program's windows sit on, and the pointer.
// port/linux/gtk_windows.cpp asks GDK (and the X server's own list).
//
// Threads: every member is called on the main thread; none blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "port/window_types.h"

namespace tv::port {

class Monitors {
 public:
  virtual ~Monitors() = default;

  // Main thread; never blocks. The monitor the window `label` is on.
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  // Main thread; never blocks.
  virtual std::vector<MonitorInfo> monitors() const = 0;
  // Main thread; never blocks. Physical pixels.
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
};

}  // namespace tv::port
