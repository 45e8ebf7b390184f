// The application handle: the window host of the running program, for code
// that needs windows, file dialogs or the system's link opener outside a
// page call. Set once the host is built, cleared when its loop has ended;
// null before and after (and in tests that run no host).
//
// Threads: any thread may read the pointer; the host's members are called
// on the main thread only (post there with run_on_main).
#pragma once

#include "port/window_host.h"

namespace tv::app {

port::WindowHost* app_window_host();
void set_app_window_host(port::WindowHost* host);

}  // namespace tv::app
