/*
 * Binds an HTTPS server to a loopback port the system picks, runs it on its own thread, and stores
 * each PUT before its response carries the scripted status. Construction turns the PEM text into
 * OpenSSL objects, builds the server, binds, and returns only once the server reports that it is
 * running. Handler threads and the test share the status and the request list, both guarded by
 * mu_.
 */
#include "fake_service/fake_storage.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/threads.h"

namespace tv::testing {

namespace {

X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

}  // namespace

struct FakeStorage::Impl {
  Impl(X509* cert, EVP_PKEY* key) : server(cert, key) {}
  httplib::SSLServer server;
};

FakeStorage::FakeStorage(const std::string& cert_pem, const std::string& key_pem) {
  X509* cert = read_cert(cert_pem);
  EVP_PKEY* key = read_key(key_pem);
  if (!cert || !key) {
    std::fprintf(stderr, "fake storage: unreadable certificate or key\n");
    std::abort();
  }
  impl_ = std::make_unique<Impl>(cert, key);
  // The server's TLS context holds its own references to both, so the ones read here are released.
  X509_free(cert);
  EVP_PKEY_free(key);
  auto& svr = impl_->server;
  svr.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  svr.Put(".*", [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(rec));
    res.status = status_;
  });
  // is_valid() is false when the TLS context could not be set up; that and a failed bind both end
  // in the abort below.
  port_ = svr.is_valid() ? svr.bind_to_any_port("127.0.0.1") : -1;
  if (port_ <= 0) {
    std::fprintf(stderr, "fake storage: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  thread_ =
      spawn_named("fake-storage", [this](std::stop_token) { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeStorage::~FakeStorage() {
  // stop() makes listen_after_bind() return; joining before it would wait for ever.
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeStorage::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void FakeStorage::answer(int status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

std::vector<RecordedRequest> FakeStorage::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace tv::testing
