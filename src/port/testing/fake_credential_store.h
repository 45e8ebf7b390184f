// An in-memory credential store for tests of the code above it: entries in
// a map, every call counted, and failures on request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "port/credential_store.h"

namespace tv::port {

class FakeCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<SecretText>> read(std::string_view service,
                                         std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view bytes) override;
  Status remove(std::string_view service, std::string_view account) override;

  // Every call fails with this description while it is set.
  void fail_with(std::optional<std::string> description);
  // The stored bytes (a test's direct view), nothing when absent.
  std::optional<std::string> entry(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string bytes);
  int reads() const;
  int writes() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace tv::port
