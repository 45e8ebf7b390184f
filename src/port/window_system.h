// The desktop's top-level windows as the system sees them: which one is in
// front, their titles, classes and owning processes, the monitors and the
// cursor. The window and foreground functions of the platform layer are
// written on these operations; the X11 implementation reads EWMH properties
// and XRandR, the fake holds a scripted desktop.
//
// Windows are named by their X window id (the page host gets its own with
// gdk_x11_window_get_xid). Every operation may be called from any thread;
// each makes a few round trips to the display server and blocks only for
// those. An operation on a window that has gone away gives nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::port {

using WindowId = std::uint64_t;

// Physical pixels of the whole virtual screen; right and bottom are exclusive.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
  int x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct Monitor {
  ScreenRect rect;
  bool primary = false;
};

// What the window manager says a window is for.
enum class WindowRole {
  Normal,
  Desktop,  // the desktop background (_NET_WM_WINDOW_TYPE_DESKTOP)
  Panel,    // a taskbar or tray panel (_NET_WM_WINDOW_TYPE_DOCK)
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The active window (_NET_ACTIVE_WINDOW, else the input focus's top level).
  virtual std::optional<WindowId> foreground_window() = 0;
  // The first top-level window, from the top of the stacking order down,
  // whose title is exactly `title` (hidden windows included).
  virtual std::optional<WindowId> find_window_by_title(const std::string& title) = 0;
  // The title as UTF-8 (_NET_WM_NAME, else WM_NAME); may hold invalid UTF-8.
  virtual std::optional<std::string> window_title(WindowId w) = 0;
  // The class part of WM_CLASS.
  virtual std::optional<std::string> window_class(WindowId w) = 0;
  virtual WindowRole window_role(WindowId w) = 0;
  // The owning process (_NET_WM_PID).
  virtual std::optional<pid_t> window_process(WindowId w) = 0;
  // The window's outer rectangle on the screen.
  virtual std::optional<ScreenRect> window_rect(WindowId w) = 0;

  // Raises the window and asks the window manager to activate it
  // (_NET_ACTIVE_WINDOW request); waits up to 250 ms for the manager to
  // report it active (without a manager, sets the input focus at once).
  virtual void bring_to_front(WindowId w) = 0;
  // Hides the window from screen capture; false when the system cannot.
  virtual bool set_capture_excluded(WindowId w, bool on) = 0;

  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // The monitors (XRandR); the whole screen as one when the server has none.
  virtual std::vector<Monitor> monitors() = 0;
};

// The executable of a running process (/proc/<pid>/exe); nothing when it
// cannot be read (gone, or another user's).
std::optional<std::string> process_image_path(pid_t pid);

}  // namespace tv::port
