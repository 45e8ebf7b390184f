// A private Wayland desktop for one test: a headless sway (no GPU, no input
// devices) with XWayland, in a user namespace of its own, since sway
// refuses to run as root and the tests may run as root. Its runtime folder
// is private to the test; stopped with the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::testing {

class WaylandSession {
 public:
  struct Options {
    // Lines added to the compositor's configuration (key bindings).
    std::vector<std::string> config;
    bool xwayland = true;
  };
  WaylandSession();
  explicit WaylandSession(Options options);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Why it did not start, or "".
  const std::string& problem() const { return problem_; }
  // The compositor's socket, as an absolute path (a WAYLAND_DISPLAY value).
  const std::string& socket() const { return socket_; }
  // XWayland's display (":N"), or "" without it.
  const std::string& x_display() const { return x_display_; }
  // What a client of this compositor needs: WAYLAND_DISPLAY,
  // XDG_SESSION_TYPE=wayland, and DISPLAY when XWayland runs.
  std::vector<std::string> env() const;
  // swaymsg's output for `args` (after "-s <socket>").
  std::string swaymsg(const std::vector<std::string>& args) const;
  // The app_id (Wayland) or class (XWayland) of the focused window, or "".
  std::string focused_app() const;
  // The title of the focused window, or "".
  std::string focused_title() const;
  // The compositor's IPC socket (what it gives its clients as SWAYSOCK).
  const std::string& ipc_socket() const { return ipc_; }
  // A screenshot by grim of `output` ("" = all of them) as a PNG at `path`;
  // grim's exit status.
  int screenshot(const std::filesystem::path& path, const std::string& output = "") const;
  // A user's keys typed with wtype (a virtual keyboard of its own);
  // wtype's exit status.
  int wtype(const std::vector<std::string>& args) const;
  // The compositor's log so far.
  std::string log() const;

 private:
  TempDir dir_;
  std::optional<ChildProcess> sway_;
  std::string problem_;
  std::string socket_;
  std::string ipc_;
  std::string x_display_;
};

}  // namespace tv::testing
