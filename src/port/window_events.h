// What happens to one of the program's windows (moved, resized, focused,
// closed), reported to the back-end. port/linux/gtk_windows.cpp reports the
// desktop's.
//
// Threads: every member is called on the main thread and never blocks; the
// handlers and listeners are called there too.
#pragma once

#include <functional>
#include <string>

#include "port/window_types.h"

namespace tv::port {

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;

  // Main thread; never blocks. One handler per window (replaces the
  // previous one).
  virtual void set_window_event_handler(const std::string& label,
                                        std::function<void(const WindowEvent&)> handler) = 0;
  // Main thread; never blocks. A further listener beside the handler,
  // called after it; listeners stay until the window is destroyed.
  virtual void add_window_event_listener(const std::string& label,
                                         std::function<void(const WindowEvent&)> listener) = 0;
};

}  // namespace tv::port
