#include "account/token_store.h"

#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "port/credential_store.h"
#include "runtime/text.h"

namespace tv {
namespace {

// What a desktop without a credential store answers.
constexpr std::string_view kNoStore = "no credential store";

std::string store_error(std::string_view description) {
  return "Keyring error: " + std::string(description);
}

}  // namespace

Result<std::optional<SecretText>> read_credential(port::Ports& ports, std::string_view service,
                                                  std::string_view account) {
  auto store = ports.credential_store();
  if (!store) return err(store_error(kNoStore));
  auto r = store->read(service, account);
  if (!r.ok()) return err(store_error(r.error()));
  return std::move(r).value();
}

Status write_credential(port::Ports& ports, std::string_view service, std::string_view account,
                        std::string_view bytes) {
  if (bytes.size() > kMaxCredentialBytes)
    return err(store_error("the value is " + std::to_string(bytes.size()) +
                           " bytes, more than the store's limit of " +
                           std::to_string(kMaxCredentialBytes)));
  auto store = ports.credential_store();
  if (!store) return err(store_error(kNoStore));
  auto r = store->write(service, account, bytes);
  if (!r.ok()) return err(store_error(r.error()));
  return {};
}

void delete_credential(port::Ports& ports, std::string_view service, std::string_view account) {
  if (auto store = ports.credential_store()) (void)store->remove(service, account);
}

Result<std::filesystem::path> auth_marker_path(const Result<std::filesystem::path>& config_folder) {
  if (!config_folder.ok()) return config_folder.failure();
  return *config_folder / std::string(kAuthMarkerName);
}

Status store_auth_token(port::Ports& ports, const Result<std::filesystem::path>& config_folder,
                        std::string_view token) {
  if (auto w = write_credential(ports, kCredentialService, kCredentialAccount, token); !w.ok())
    return err("Failed to save token to the credential store: " + w.error());
  auto marker = auth_marker_path(config_folder);
  if (!marker.ok()) return {};
  // Written like every file of ours (an exclusive temporary file renamed
  // over it), so a link planted at the marker's name is replaced, never
  // written through. A failure is ignored: the token is stored, and the
  // marker is only a hint.
  (void)write_file_atomically(*marker, "1");
  return {};
}

Result<std::optional<SecretText>> load_auth_token(port::Ports& ports) {
  auto r = read_credential(ports, kCredentialService, kCredentialAccount);
  if (!r.ok()) return r.failure();
  if (r.value() && !text::is_valid_utf8(r.value()->view()))
    return err("Stored token is not valid UTF-8");
  return std::move(r).value();
}

void clear_auth_token(port::Ports& ports, const Result<std::filesystem::path>& config_folder) {
  // The marker goes first, so every cheap check sees the user signed out
  // even when the credential store cannot be reached.
  if (auto marker = auth_marker_path(config_folder); marker.ok()) {
    ::unlink(marker->c_str());
  }
  delete_credential(ports, kCredentialService, kCredentialAccount);
}

bool has_auth_marker(const Result<std::filesystem::path>& config_folder) {
  auto marker = auth_marker_path(config_folder);
  if (!marker.ok()) return false;
  std::error_code ec;
  return std::filesystem::exists(*marker, ec);
}

std::optional<SecretText> fetch_auth_token(port::Ports& ports) {
  // Task-pool workers may block, so the read runs inline: handing it to
  // another worker and waiting could starve a full pool.
  try {
    auto token = load_auth_token(ports);
    if (!token.ok() || !token.value() || token.value()->empty()) return std::nullopt;
    return std::move(token).value();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tv
