/*
 * Derives the program's folders from the system's known folders and installs the log file sink
 * there.
 */
#include "support/process_defaults.h"

#include "platform/app_log.h"
#include "port/linux/linux_desktop.h"

namespace tv::test {

void install_default_log_file() {
  install_log_file_sink(app_folders_from(*port::system_known_folders()));
}

void install_process_defaults() {
  install_default_log_file();
}

}  // namespace tv::test
