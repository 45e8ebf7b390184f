/*
 * Keeps entries in a map under service and account, with one mutex over the entries, the counters
 * and the failure. A set failure is returned before the map is touched. The test's own entry and
 * put bypass both the failure and the counters.
 */
#include "port/testing/fake_credential_store.h"

namespace tv::port {

Result<std::optional<SecretText>> FakeCredentialStore::read(std::string_view service,
                                                            std::string_view account) {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so failed reads count too; write does the same.
  ++reads_;
  if (failure_) return err(*failure_);
  auto it = entries_.find({std::string(service), std::string(account)});
  // A missing entry is a success with an empty optional, which callers can tell from a failed
  // read.
  if (it == entries_.end()) return std::optional<SecretText>();
  return std::optional<SecretText>(SecretText(it->second));
}

Status FakeCredentialStore::write(std::string_view service, std::string_view account,
                                  std::string_view bytes) {
  std::lock_guard lock(mu_);
  ++writes_;
  if (failure_) return err(*failure_);
  // Replaces the bytes of an existing entry.
  entries_[{std::string(service), std::string(account)}] = std::string(bytes);
  return {};
}

Status FakeCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (failure_) return err(*failure_);
  // Removing an absent entry also succeeds. Removals change neither counter.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void FakeCredentialStore::fail_with(std::optional<std::string> description) {
  std::lock_guard lock(mu_);
  failure_ = std::move(description);
}

std::optional<std::string> FakeCredentialStore::entry(std::string_view service,
                                                      std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::put(std::string_view service, std::string_view account,
                              std::string bytes) {
  std::lock_guard lock(mu_);
  entries_[{std::string(service), std::string(account)}] = std::move(bytes);
}

int FakeCredentialStore::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

int FakeCredentialStore::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace tv::port
