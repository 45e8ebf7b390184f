// The HTTP client's certificate checks, with an authority made at test time
// trusted in place of the system's: a server certificate signed by it for
// this host is taken, and every other one is refused before a byte of the
// request is sent.
#include <gtest/gtest.h>

#include "fake_service/fake_storage.h"
#include "fake_soniox/bad_certificates.h"
#include "net/http_client.h"
#include "net/test_authority.h"

namespace tv::http {
namespace {

using testing::BadCertificate;
using testing::FakeStorage;

Reply put_to(const testing::TestCertificates& certs) {
  FakeStorage storage(certs.server_cert_pem, certs.server_key_pem);
  EXPECT_TRUE(trust_test_authority(certs.ca_pem).ok());
  auto client = ClientBuilder().timeout(std::chrono::seconds(20)).build();
  EXPECT_TRUE(client.ok());
  Request put;
  put.method = "PUT";
  put.url = storage.base_url() + "/b/x";
  put.body = "secret bytes";
  Reply reply = client->send(put);
  forget_test_authority();
  EXPECT_EQ(storage.requests().size(), reply.has_status() ? 1u : 0u);
  return reply;
}

TEST(CertificateChecks, OnlyACertificateOfTheTrustedAuthorityForThisHostIsTaken) {
  const Reply good = put_to(testing::make_test_certificates("Good Authority"));
  EXPECT_EQ(good.status, 200) << good.error;
  for (BadCertificate kind :
       {BadCertificate::SelfSigned, BadCertificate::Expired, BadCertificate::OtherHost}) {
    const Reply refused = put_to(testing::make_bad_certificates(kind));
    EXPECT_FALSE(refused.has_status()) << static_cast<int>(kind);
    EXPECT_EQ(refused.failure, Reply::Failure::Connect) << refused.error;
  }
  // Without the test authority the system's are used, and they know none
  // of these.
  const auto certs = testing::make_test_certificates("Unknown Authority");
  FakeStorage storage(certs.server_cert_pem, certs.server_key_pem);
  auto client = ClientBuilder().timeout(std::chrono::seconds(20)).build();
  Request get;
  get.url = storage.base_url() + "/b/x";
  EXPECT_FALSE(client->send(get).has_status());
}

}  // namespace
}  // namespace tv::http
