#include "port/credential_store.h"

#include <mutex>

namespace tv::port {
namespace {

std::mutex& store_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<CredentialStore>& installed() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(store_mutex());
  if (!installed()) installed() = secret_service_store();
  return installed();
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex());
  installed() = std::move(store);
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex());
  previous_ = std::move(installed());
  installed() = std::move(store);
}

ScopedCredentialStore::~ScopedCredentialStore() {
  std::lock_guard lock(store_mutex());
  installed() = std::move(previous_);
}

}  // namespace tv::port
