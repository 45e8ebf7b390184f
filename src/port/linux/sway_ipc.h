// What sway (and i3-compatible Wayland compositors) say over their IPC
// socket ($SWAYSOCK) about the focused window and the outputs: the one
// route by which a Wayland client learns where the user works.
//
// Threads: any; each call opens its own connection and blocks for at most
// half a second.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::port::native {

// A rectangle in the compositor's layout (logical pixels).
struct LayoutRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct SwayOutput {
  std::string name;
  LayoutRect rect;
  double scale = 1.0;
};

struct SwayWindow {
  std::int64_t id = 0;
  std::string title;
  std::string app;  // app_id, else the XWayland window's class
  std::optional<pid_t> pid;
  LayoutRect rect;
};

// The compositor's answer to one request (`type` as the IPC numbers it),
// or nothing when it cannot be reached in time.
std::optional<std::string> sway_request(const std::string& socket, std::uint32_t type,
                                        const std::string& payload = "");

// The focused window of the compositor's tree: nothing when none is
// focused (an empty workspace) or the compositor does not answer.
std::optional<SwayWindow> sway_focused_window(const std::string& socket);
// The window of that id anywhere in the tree.
std::optional<SwayWindow> sway_window(const std::string& socket, std::int64_t id);
// The active outputs.
std::vector<SwayOutput> sway_outputs(const std::string& socket);

// The IPC socket of the session's compositor: $SWAYSOCK, or "".
std::string sway_socket_now();

}  // namespace tv::port::native
