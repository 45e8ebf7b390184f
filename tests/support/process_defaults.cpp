#include "support/process_defaults.h"

#include "platform/app_log.h"
#include "port/linux/linux_desktop.h"

namespace tv::test {

void install_process_defaults() {
  install_log_file_sink();
  port::native::install_system_ports();
}

}  // namespace tv::test
