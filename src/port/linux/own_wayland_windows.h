// The program's own windows when GTK draws them as native Wayland surfaces.
// No Wayland protocol lets a client ask for its own windows by title, nor
// which window has the keyboard, so the window host tells this list what it
// made and which of them holds the keyboard, and the Wayland window system
// answers the platform's questions about the program's windows from it.
//
// Threads: every member may be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "port/window_system.h"

namespace tv::port::native {

// Ids of the list never collide with X11 window ids (29 bits) nor with the
// compositor's container ids (marked by kCompositorWindowBit).
inline constexpr WindowId kOwnWaylandWindowBit = WindowId{1} << 62;
inline constexpr WindowId kCompositorWindowBit = WindowId{1} << 61;

class OwnWaylandWindows {
 public:
  static OwnWaylandWindows& instance();
  // A new window with its title; its id.
  WindowId add(const std::string& title);
  void set_title(WindowId id, const std::string& title);
  void set_focused(WindowId id, bool focused);
  void remove(WindowId id);
  std::optional<WindowId> find(const std::string& title) const;
  std::optional<std::string> title(WindowId id) const;
  // The window of ours that has the keyboard, if one has.
  std::optional<WindowId> focused() const;
  bool owns(WindowId id) const;
};

}  // namespace tv::port::native
