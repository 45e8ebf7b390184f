// Reactions to window events that are not a feature's own: closing the
// onboarding window before anyone ever signed in ends the program.
//
// Threads: the host delivers window events on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "port/host_windows.h"

namespace tv::app {

struct WelcomeCloseServices {
  // The configuration folder the defaults below look in; nothing: no
  // marker is read or removed.
  std::optional<std::filesystem::path> config_folder;
  // Default: the sign-in marker exists in the configuration folder.
  std::function<bool()> signed_in;
  // Default: removes the running marker from the configuration folder.
  std::function<void()> clear_running_marker;
  // Ends the process with the code at once (no exit hook). Default: _exit.
  std::function<void(int)> exit_now;
};

// The onboarding window's handler: on a close request with no sign-in
// marker, removes the running marker and ends the process with code 0;
// otherwise the window just closes.
void on_welcome_window_event(const port::WindowEvent& e, const WelcomeCloseServices& services = {});

}  // namespace tv::app
