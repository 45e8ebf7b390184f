// Page commands about the signed-in account and the service's per-account
// information: get_user_info, logout, save_auth_token, get_auth_token,
// has_auth_token_marker, get_usage and list_announcements. Each is a plain
// function over decoded arguments; the dispatcher runs them as tasks (they
// block on the credential store and the network) and turns the result into
// the page's answer.
//
// Threads: task-pool workers (not the main thread). The token is the one in
// the credential store of the `ports` handed in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/account_records.h"
#include "port/ports.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"

namespace tv {

class SettingsService;

inline constexpr std::chrono::seconds kAccountRequestTimeout{10};

// The account of the stored token, from GET {base}/api/auth/me. Failures:
// the token store's text, "Not logged in", "Failed to build HTTP client",
// "Failed to reach API", "API returned status {code} {reason}", "Failed to
// parse /me response", "Missing data in /me response". The pages' form is
// to_json / serialize_user_info of config/account_records.h.
Result<UserInfo> get_user_info(const SettingsService& settings, port::Ports& ports);
// The request itself, for a given base, token and time limit.
Result<UserInfo> fetch_user_info(std::string_view api_base, std::string_view token,
                                 std::chrono::milliseconds timeout);

// The marker of these commands lives in the folder of `settings`.
//
// Clears the token and its marker; never fails; nothing else happens.
Status logout(const SettingsService& settings, port::Ports& ports);
// Stores the token unchanged; fails with "Failed to save token to the
// credential store: {}".
Status save_auth_token(const SettingsService& settings, port::Ports& ports, std::string_view token);
// The stored token (null for the pages when nothing), or the store's error.
Result<std::optional<SecretText>> get_auth_token(port::Ports& ports);
// Whether the marker exists; never fails.
bool has_auth_token_marker(const SettingsService& settings);

// The `data` member of GET {base}/api/usage (null when there is none).
// Fails with "signed out" without a stored token, "server answered {code}"
// for a refusal, or the HTTP client's own text.
Result<json::Json> get_usage(const SettingsService& settings, port::Ports& ports);
// One announcement as the service lists it (the list is passed on as the
// service wrote it; this is the pages' type of it).
struct Announcement {
  std::string id;
  std::string kind;
  std::string title;
  std::string body;
  std::optional<std::string> link_url;
  std::optional<std::string> link_label;
  TV_PAGE_RECORD(Announcement, TV_KEY(id, "id"), TV_KEY(kind, "kind"), TV_KEY(title, "title"),
                 TV_KEY(body, "body"), TV_KEY(link_url, "link_url"),
                 TV_KEY(link_label, "link_label"));
};

// The `data` member of GET {base}/api/announcements?version={version}; the
// token is sent when one is stored.
Result<json::Json> list_announcements(const SettingsService& settings, port::Ports& ports);

// The two requests for a given base, token and time limit.
Result<json::Json> fetch_usage(std::string_view api_base, const std::optional<SecretText>& token,
                               std::chrono::milliseconds timeout);
Result<json::Json> fetch_announcements(std::string_view api_base,
                                       const std::optional<SecretText>& token,
                                       std::chrono::milliseconds timeout);

}  // namespace tv
