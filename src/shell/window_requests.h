// The window requests by title, for code that holds no window label (the
// host is the program's window host, handed in): the look-up of one of our windows by
// its exact title, and the requests built on it (always on top and shown, overlay, focus, size and
// position, brought to the front for typing, with the listener that takes the keyboard away again).
//
// Threads: the requests act on the host's windows and run on the main
// thread.
// Every request is fire-and-forget: a failed one is dropped unless its
// comment names a log line.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "port/host_windows.h"
#include "port/monitors.h"
#include "port/ports.h"
#include "port/window_events.h"
#include "port/window_layout.h"

namespace tv::app {

inline constexpr const char* kFloatTitle = "Talvoruna Float";
inline constexpr const char* kIslandTitle = "Talvoruna Island";
inline constexpr const char* kPreviewTitle = "Talvoruna Preview";

// The window host's roles the overlay code calls (main thread, like the
// host); all null while there is no host.
struct OverlayHost {
  port::Windows* windows = nullptr;
  port::WindowLayout* layout = nullptr;
  port::WindowEvents* events = nullptr;
  port::Monitors* monitors = nullptr;
  explicit operator bool() const { return windows && layout && events && monitors; }
};

// The label of the first window, in the host's order, whose title is
// exactly `title`; nothing without a host or a match.
std::optional<std::string> find_app_window(port::Windows* windows, const std::string& title);

// Always on top, then shown.
void set_window_flags(const OverlayHost& host, const std::string& title);
// Not focusable, always on top, no taskbar button, in that order; a missing
// window logs "[window] '<title>' not found — not made an overlay".
void make_overlay_window(const OverlayHost& host, const std::string& title);
// Size first, then position, both logical pixels.
void set_window_size_and_position(port::WindowLayout& layout, const std::string& label, double x,
                                  double y, double width, double height);

// Brings windows to the front for typing. The program keeps one (its
// overlays' own), so the listener goes on the first window it brings.
class WindowFront {
 public:
  // Makes the window focusable and brings it in front with the keyboard
  // (its page focused), logs whether it got the keyboard, and the first
  // time for this object installs the listener below on it. Nothing
  // without a window. The desktop's windows are read through `ports`.
  void bring_to_front(std::shared_ptr<port::Ports> ports, const OverlayHost& host,
                      const std::string& title);

 private:
  std::atomic<bool> listener_installed_{false};
};

// The listener: on focus loss, unless the window now in front carries
// `title`, makes the window `label` unfocusable again.
void on_typing_window_event(port::Ports& ports, port::WindowLayout& layout,
                            const std::string& label, const std::string& title,
                            const port::WindowEvent& e);

}  // namespace tv::app
