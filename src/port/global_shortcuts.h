// Keys that reach the program whichever window has the focus. On X11 a grab
// on the root window (port/linux/gtk_global_shortcuts.cpp); the accelerator
// text is read by parse_accelerator (port/accelerator.h).
//
// Threads: every member on the main thread; presses are reported there.
#pragma once

#include <functional>
#include <string>

#include "runtime/result.h"

namespace tv::port {

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Accelerators like "Ctrl+Shift+K" or "Super+Space"; fails when the keys
  // are taken or cannot be parsed. The callback runs on the main thread.
  virtual Status register_shortcut(const std::string& accelerator,
                                   std::function<void()> on_press) = 0;
  virtual void unregister_shortcuts() = 0;
};

}  // namespace tv::port
