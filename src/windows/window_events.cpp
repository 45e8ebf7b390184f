#include "windows/window_events.h"

#include <unistd.h>

#include <filesystem>

#include "account/token_store.h"
#include "shell/previous_run.h"

namespace tv::app {

void on_welcome_window_event(const port::WindowEvent& e, const WelcomeCloseServices& services) {
  if (e.kind != port::WindowEventKind::CloseRequested) return;
  const bool signed_in = services.signed_in
                             ? services.signed_in()
                             : services.config_folder && has_auth_marker(*services.config_folder);
  if (signed_in) return;
  // As a normal quit would, so the next start does not count this run as a
  // crash; but the exit path itself (and a pending update) is skipped.
  if (services.clear_running_marker) {
    services.clear_running_marker();
  } else if (const auto& dir = services.config_folder) {
    clear_running_marker(*dir);
  }
  if (services.exit_now) {
    services.exit_now(0);
  } else {
    ::_exit(0);
  }
}

}  // namespace tv::app
