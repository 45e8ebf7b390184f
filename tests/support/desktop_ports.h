// Desktop ports for tests: the real desktop's, or one that holds a given
// credential store and nothing else.
#pragma once

#include <memory>

#include "port/credential_store.h"
#include "port/ports.h"

namespace tv::testing {

// Each port made by the system's makers when first asked for.
std::shared_ptr<port::Ports> system_ports();

// Only `store` as the credential store; no other port.
std::shared_ptr<port::Ports> ports_with_credentials(std::shared_ptr<port::CredentialStore> store);

}  // namespace tv::testing
