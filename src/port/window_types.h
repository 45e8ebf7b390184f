// The values the window roles speak in: pixels, monitors, how a window is
// made, and what happens to it.
#pragma once

#include <optional>
#include <string>

namespace tv::port {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Logical pixels are physical pixels divided by the window's scale factor.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;  // of the monitor's top-left corner
  PhysicalSize size;
  double scale_factor = 1.0;
};

// How a window is created; the defaults are a plain decorated window.
struct WindowSpec {
  std::string label;
  std::string url;  // page address relative to the page origin: "index.html?view=float"
  std::string title;
  LogicalSize size{800, 600};
  bool visible = true;
  bool focus = true;  // takes the keyboard focus when created (and shown)
  bool focusable = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool file_drop = true;  // files dropped on the window reach the page
  // The page runs in one web process with the other windows that say so,
  // where the desktop's web engine allows: windows that stay for the whole
  // run and show little pay for one engine instead of one each.
  bool shared_page_process = false;
  // popover, menus, dock: the smallest inner size a user may drag it to
  std::optional<LogicalSize> min_size{};
};

enum class WindowEventKind { Moved, Resized, Focused, Blurred, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
};

}  // namespace tv::port
