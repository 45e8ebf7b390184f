// A stand-in for the account's file storage: an HTTPS server on 127.0.0.1
// (port 0) with a certificate the test makes, answering PUTs with scripted
// statuses and keeping every request it received (headers and body), so a
// test can see what the storage was sent and what it was never sent.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.h"

namespace tv::testing {

class FakeStorage {
 public:
  // Serves with the server certificate and key given as PEM (signed by the
  // test's own authority). Aborts the test program when it cannot listen.
  FakeStorage(const std::string& cert_pem, const std::string& key_pem);
  ~FakeStorage();
  FakeStorage(const FakeStorage&) = delete;
  FakeStorage& operator=(const FakeStorage&) = delete;

  // "https://127.0.0.1:{port}"
  std::string base_url() const;
  // The status every PUT is answered with from now on (200 until set).
  void answer(int status);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mu_;
  int status_ = 200;
  std::vector<RecordedRequest> requests_;
  std::jthread thread_;
};

}  // namespace tv::testing
