// The program's own windows, found by label, each showing one web page. The
// host's window side is split by what a caller does with it: this header's
// Windows (make, show, hide, focus, close, ask), window_layout.h (where a
// window sits and how it stacks and takes input), window_events.h (what
// happens to a window), monitors.h (the screens and the pointer) and
// menus.h (pop-up menus). A caller takes the roles it calls and no more.
// The GTK + WebKitGTK implementation is port/linux/gtk_windows.cpp;
// port/testing/fake_window_host keeps them in memory for the shell's logic
// tests.
//
// Threads: every member is called on the main thread (the thread that runs
// the host's loop); none blocks (nothing here waits on the network, a
// dialog or the user).
#pragma once

#include <string>
#include <vector>

#include "port/menus.h"
#include "port/monitors.h"
#include "port/window_events.h"
#include "port/window_layout.h"
#include "port/window_types.h"
#include "runtime/result.h"

namespace tv::port {

class Windows {
 public:
  virtual ~Windows() = default;

  // Main thread; never blocks. Fails when the label exists already.
  virtual Status create_window(const WindowSpec& spec) = 0;
  // Main thread; never blocks.
  virtual bool has_window(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual std::vector<std::string> window_labels() const = 0;
  // Main thread; never blocks.
  virtual Status show(const std::string& label) = 0;
  // Main thread; never blocks.
  virtual Status hide(const std::string& label) = 0;
  // Main thread; never blocks.
  virtual Status set_focus(const std::string& label) = 0;
  // Main thread; never blocks. Destroys the window; its page is gone.
  virtual Status close(const std::string& label) = 0;
  // Main thread; never blocks.
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  // Main thread; never blocks.
  virtual Result<std::string> title(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual bool is_visible(const std::string& label) const = 0;
  // Main thread; never blocks.
  virtual bool is_focused(const std::string& label) const = 0;
  // Main thread; never blocks. False also when there is no such window.
  virtual bool is_minimized(const std::string& label) const = 0;
};

}  // namespace tv::port
