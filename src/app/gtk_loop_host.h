// The host's event loop on GTK: the main thread runs gtk_main, closures are
// posted to it through GLib, and the session's request to end (SIGTERM,
// SIGINT) goes through the program's exit path. Windows, tray and pages
// are added by the window host.
#pragma once

#include <memory>

#include "app/program.h"

namespace tv::app {

std::unique_ptr<AppHost> make_gtk_loop_host();

}  // namespace tv::app
