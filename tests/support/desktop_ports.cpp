/*
 * Each call builds a fresh set of ports, either with the Linux desktop's makers or empty except
 * for the credential store handed in.
 */
#include "support/desktop_ports.h"

#include <utility>

#include "port/linux/linux_desktop.h"

namespace tv::testing {

std::shared_ptr<port::Ports> system_ports() {
  return std::make_shared<port::Ports>(port::native::system_port_makers());
}

std::shared_ptr<port::Ports> ports_with_credentials(std::shared_ptr<port::CredentialStore> store) {
  auto ports = std::make_shared<port::Ports>();
  ports->set_credential_store(std::move(store));
  return ports;
}

}  // namespace tv::testing
