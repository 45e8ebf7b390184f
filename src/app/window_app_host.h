// The program's host on the desktop window host (GTK 3 + WebKitGTK): one
// GTK initialisation, whose loop the main-thread runner it is handed posts to;
// the session's request to end (SIGTERM, SIGINT) and a page's exit or
// restart go through the program's exit path, whose hook runs on the
// host's exit event; the build creates the configuration's tray icon; the
// declared windows are created when the loop is up, just before setup.
//
// Threads: as AppHost says (build and run on the main thread).
#pragma once

#include <memory>

#include "app/program.h"
#include "config/app_folders.h"
#include "port/page_bridge_core.h"
#include "shell/exit_hook.h"

namespace tv::app {

struct WindowAppHostOptions {
  // The page host's local files (recordings) and the web views' data.
  AppFolders folders;
  // Framework operations the window host does not serve itself (deep
  // links, updater); called on the main thread.
  port::OperationHandler operations;
  // Required: the program's exit path; the session's end, a page's exit and
  // restart go through it.
  std::shared_ptr<ExitPath> exit;
  // Required: the main thread's runner (make_gtk_main_runner()).
  std::shared_ptr<MainRunner> main;
};

std::unique_ptr<AppHost> make_window_app_host(WindowAppHostOptions options);

}  // namespace tv::app
