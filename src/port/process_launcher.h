// Starts other programs: the file manager, the desktop's settings. Never
// through a shell: the program and its arguments go to the system as they
// are, so no argument can change what is run.
//
// Any thread may call it; it returns once the program has been started and
// never waits for it to end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace tv::port {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // argv[0] is looked up on PATH. The error is the system's text for the
  // failed start ("No such file or directory").
  virtual Status start_detached(const std::vector<std::string>& argv) = 0;
  // Asks the desktop's file manager to show `file_uri` selected
  // (org.freedesktop.FileManager1.ShowItems on the session bus).
  virtual Status show_item_in_file_manager(const std::string& file_uri) = 0;
};

}  // namespace tv::port
