/*
 * Keeps the process's one credential store in a slot. The getter gives the slot a factory for the
 * system's store, and a setter or scoped override swaps in another.
 */
#include "port/credential_store.h"

#include "port/port_slot.h"
#include "port/system_ports.h"

namespace tv::port {
namespace {

PortSlot<CredentialStore>& slot() {
  static PortSlot<CredentialStore> s;
  return s;
}

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  return slot().get([] {
    return make_system_port<CredentialStore>([](auto& m) -> auto& { return m.credential_store; });
  });
}

void set_credential_store(std::shared_ptr<CredentialStore> store) { slot().set(std::move(store)); }

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<CredentialStore> store)
    : previous_(slot().exchange(std::move(store))) {}

// Puts back what this object's own exchange returned, so nested overrides must end in reverse
// order.
ScopedCredentialStore::~ScopedCredentialStore() { slot().set(std::move(previous_)); }

}  // namespace tv::port
