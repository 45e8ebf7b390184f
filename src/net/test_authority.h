// Test builds only: a certificate authority handed in code that every TLS
// connection of the HTTP client trusts in place of the system's, so a
// storage or service fake serving a certificate made at test time can be
// reached with full verification (peer and host name still checked). A
// release build refuses it: there the system's authorities are the only
// ones, always.
//
// Threads: any; a connection takes the authority set when it starts.
#pragma once

#include <string>

#include "runtime/result.h"

namespace tv::http {

// Trusts `ca_pem` (one or more PEM certificates) instead of the system's
// authorities. Fails, changing nothing, in a build whose staging address is
// not plain loopback http (a release build).
Status trust_test_authority(std::string ca_pem);
// Back to the system's authorities.
void forget_test_authority();

}  // namespace tv::http
