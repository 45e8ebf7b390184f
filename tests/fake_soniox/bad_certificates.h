// Server certificates that a client must refuse, made at test time: one that
// signs itself, one whose validity has ended, one for another host name.
// Each comes with an authority (ca_pem) the client is told to trust; only
// the "other host" one is signed by it.
#pragma once

#include "fake_soniox/test_certificates.h"

namespace tv::testing {

enum class BadCertificate { SelfSigned, Expired, OtherHost };

TestCertificates make_bad_certificates(BadCertificate kind);

}  // namespace tv::testing
