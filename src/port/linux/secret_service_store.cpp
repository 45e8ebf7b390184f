// The credential store on the Secret Service (libsecret). Entries carry the
// attributes "service" and "account" under the program's own schema and go
// into the default collection ("login" on gnome-keyring). Values are stored
// as binary secrets, so bytes that are not UTF-8 survive unchanged.
#include <libsecret/secret.h>

#include <string>

#include "port/credential_store.h"
#include "port/linux/linux_desktop.h"

namespace tv::port {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.talvoruna.desktop.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// What went wrong, in the store's own terms: unreachable, refused, or
// another failure, with the library's description.
std::string describe(GError* error) {
  std::string what = error && error->message ? error->message : "unknown error";
  std::string text;
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    text = "no Secret Service can be reached in this session (" + what + ")";
  } else if (error && error->domain == SECRET_ERROR) {
    text = "the Secret Service refused the request (" + what + ")";
  } else {
    text = "platform failure (" + what + ")";
  }
  g_clear_error(&error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<SecretText>> read(std::string_view service,
                                         std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) {
      if (value) secret_value_unref(value);
      return err(describe(error));
    }
    if (!value) return std::optional<SecretText>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretText copy(bytes ? bytes : "", bytes ? length : 0);
    // The library keeps the value in its own secure memory, which it wipes
    // when the last reference goes.
    secret_value_unref(value);
    return std::optional<SecretText>(std::move(copy));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view bytes) override {
    const std::string s(service), a(account);
    // Copied into the library's secure memory.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    const std::string label = "Talvoruna sign-in (" + a + ")";
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || error) return err(describe(error));
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error) return err(describe(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace tv::port
