/*
 * Makes throwaway P-256 keys and X.509 certificates with OpenSSL and returns them as PEM text.
 * Both public functions follow one path: new_cert() builds an authority that signs itself, builds
 * a server certificate for a second key, and pem_of() writes out the results. The authority's
 * private key is never returned, so nothing more can be signed with it afterwards. Failures passed
 * to check() surface as exceptions, while the smart pointers release the keys and certificates.
 */
#include "fake_soniox/test_certificates.h"

#include "fake_soniox/bad_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tv::testing {

namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL whose keys to use: "hash" is computed from the subject's key, and
  // "keyid" is copied from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext() stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate name itself as issuer, and a null issuer_key signs it with
// its own key. The validity limits are seconds from now: by default from an hour ago to a day
// ahead.
Cert new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
              long valid_from = -3600, long valid_to = 86400,
              const char* names = "IP:127.0.0.1,DNS:localhost") {
  Cert c(X509_new());
  // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive within its eight bytes: a first byte of 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), valid_from);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), valid_to);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c.get();
  if (is_ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(c.get(), iss, NID_subject_alt_name, names);
    // This needs the subject key identifier that the issuer got in the branch above. A server
    // certificate that signs itself has none to copy.
    if (issuer) add_ext(c.get(), iss, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all the fields and extensions set before it.
  check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return c;
}

std::string pem_of(X509* c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* k) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates make_test_certificates(const std::string& authority_name) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), authority_name, nullptr, nullptr, true);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
  return TestCertificates{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

TestCertificates make_bad_certificates(BadCertificate kind) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Bad Certificates Test Authority", nullptr, nullptr, true);
  Key server_key = new_key();
  Cert server = [&] {
    switch (kind) {
      case BadCertificate::SelfSigned:
        return new_cert(server_key.get(), "127.0.0.1", nullptr, nullptr, false);
      case BadCertificate::Expired:
        // Valid from 172,800 to 86,400 seconds ago, so it ended a day ago; its name and signer are
        // the right ones, leaving the dates as the only reason to refuse it.
        return new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, -2 * 86400,
                        -86400);
      case BadCertificate::OtherHost:
        break;
    }
    // Here the dates and the signer are good, and both the subject and the alternative name miss
    // 127.0.0.1.
    return new_cert(server_key.get(), "other.example", ca.get(), ca_key.get(), false, -3600, 86400,
                    "DNS:other.example");
  }();
  return TestCertificates{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace tv::testing
