// The sign-in token: kept in the system's credential store (never in a
// plain file), with the marker file ".auth_marker" in the configuration
// folder beside it as the cheap "someone is signed in" flag. Code that only
// needs that answer tests the marker; code that needs the token reads the
// credential store each time, and nothing caches it.
//
// Threads: the credential operations block on the store (a D-Bus round
// trip): call them from task-pool workers or the dictation controller, not
// from the main thread. has_auth_marker and auth_marker_path only touch the
// file system and may be called anywhere. The marker lives in the
// configuration folder handed in. The credential store is the one of
// the `ports` handed in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "port/ports.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv {

inline constexpr std::string_view kCredentialService = "com.talvoruna.desktop";
inline constexpr std::string_view kCredentialAccount = "jwt_token";
inline constexpr std::size_t kMaxCredentialBytes = 2560;
inline constexpr std::string_view kAuthMarkerName = ".auth_marker";

// The entry's bytes, nothing without an entry, or "Keyring error: {}".
Result<std::optional<SecretText>> read_credential(port::Ports& ports, std::string_view service,
                                                  std::string_view account);
// Refuses more than kMaxCredentialBytes without calling the store.
Status write_credential(port::Ports& ports, std::string_view service, std::string_view account,
                        std::string_view bytes);
// Every failure, a missing entry included, is swallowed.
void delete_credential(port::Ports& ports, std::string_view service, std::string_view account);

// The marker's path in `config_folder` (the configuration folder, or the
// error that names why there is none: "Could not determine config
// directory"). Creates nothing.
Result<std::filesystem::path> auth_marker_path(const Result<std::filesystem::path>& config_folder);

// Stores the token, then writes the marker ("1"). A store failure gives
// "Failed to save token to the credential store: {}" and changes nothing;
// a marker failure is ignored.
Status store_auth_token(port::Ports& ports, const Result<std::filesystem::path>& config_folder,
                        std::string_view token);
// The token, nothing when none is stored, or the store's error, or
// "Stored token is not valid UTF-8".
Result<std::optional<SecretText>> load_auth_token(port::Ports& ports);
// Removes the marker first, then the entry; never fails.
void clear_auth_token(port::Ports& ports, const Result<std::filesystem::path>& config_folder);
// Whether something exists at the marker's path.
bool has_auth_marker(const Result<std::filesystem::path>& config_folder);

// The stored token when there is a non-empty one; nothing otherwise (a
// failed read included). Blocks on the credential store: call it from a
// worker, never the main thread.
std::optional<SecretText> fetch_auth_token(port::Ports& ports);

}  // namespace tv
