// The process as the host's loop sees it: opening an address with the
// system's handler, ending the loop, starting afresh
// (port/linux/gtk_process.cpp).
//
// Threads: every member on the main thread.
#pragma once

#include <functional>
#include <string>

#include "runtime/result.h"

namespace tv::port {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // Opens an address with the system's default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Ends the loop; `run` returns `code` after the exit handler has run.
  virtual void exit(int code) = 0;
  // Ends the loop and starts the program again with the same arguments.
  virtual void restart() = 0;
  // Called once when the loop is about to end (exit or restart).
  virtual void set_exit_handler(std::function<void()> handler) = 0;
};

}  // namespace tv::port
