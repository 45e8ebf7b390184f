// The operating system's store of secrets, which keeps the sign-in token
// encrypted at rest. An entry is named by a service and an account; its
// value is bytes. On this platform it is the Secret Service (libsecret,
// gnome-keyring or KWallet); there is no fallback to a plain file: without
// a Secret Service every read and write fails.
//
// Threads: any thread but the main thread. Every call is a blocking D-Bus
// round trip and may take noticeable time (the keyring may even ask the
// user to unlock it).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::port {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored bytes, nothing when there is no entry, or an error text that
  // describes the store's failure (it is wrapped by the caller).
  virtual Result<std::optional<SecretText>> read(std::string_view service,
                                                 std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view bytes) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace tv::port
