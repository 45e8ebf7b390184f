// Tries the token store on a private session bus that has no Secret
// Service, and prints what each operation answered.
#include <cstdio>

#include "account/token_store.h"
#include "support/desktop_ports.h"
#include "support/process_defaults.h"
#include "support/session_bus.h"

int main() {
  tv::test::install_process_defaults();
  tv::testing::session_bus_address();
  auto ports = tv::testing::system_ports();
  auto stored = tv::store_auth_token(*ports, "probe-token");
  std::printf("store: %s\n", stored.ok() ? "ok" : stored.error().c_str());
  auto loaded = tv::load_auth_token(*ports);
  std::printf("load: %s\n", loaded.ok() ? "ok" : loaded.error().c_str());
  tv::clear_auth_token(*ports);
  std::printf("marker: %s\n", tv::has_auth_marker() ? "present" : "absent");
  return 0;
}
