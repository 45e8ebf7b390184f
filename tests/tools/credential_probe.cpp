// Tries the token store on a private session bus that has no Secret
// Service, and prints what each operation answered.
#include <cstdio>

#include "account/token_store.h"
#include "config/app_folders.h"
#include "port/linux/linux_desktop.h"
#include "support/desktop_ports.h"
#include "support/process_defaults.h"
#include "support/session_bus.h"

int main() {
  tv::test::install_process_defaults();
  tv::testing::session_bus_address();
  auto ports = tv::testing::system_ports();
  const tv::AppFolders folders = tv::app_folders_from(*tv::port::system_known_folders());
  const auto config = folders.config_dir();
  auto stored = tv::store_auth_token(*ports, config, "probe-token");
  std::printf("store: %s\n", stored.ok() ? "ok" : stored.error().c_str());
  auto loaded = tv::load_auth_token(*ports);
  std::printf("load: %s\n", loaded.ok() ? "ok" : loaded.error().c_str());
  tv::clear_auth_token(*ports, config);
  std::printf("marker: %s\n", tv::has_auth_marker(config) ? "present" : "absent");
  return 0;
}
