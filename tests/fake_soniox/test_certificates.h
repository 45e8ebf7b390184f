// Certificates made at test time: a certificate authority of its own and a
// server certificate it signs for 127.0.0.1 and "localhost".
#pragma once

#include <string>

namespace tv::testing {

struct TestCertificates {
  std::string ca_pem;  // the authority's certificate (hand it to the client)
  std::string server_cert_pem;
  std::string server_key_pem;
};

// A fresh authority and server certificate (EC P-256, valid for one day).
TestCertificates make_test_certificates(const std::string& authority_name = "Test Authority");

}  // namespace tv::testing
