/*
 * Reads, stores and clears the account token, and asks the service for the account, its usage and
 * its announcements. The functions that take settings and ports look up the token and the address,
 * then hand both to a fetch function that works from its parameters alone. They differ in what a
 * token is worth: the account and usage requests are not sent without one, while announcements
 * are.
 */
#include "account/account_commands.h"

#include <nlohmann/json.hpp>

#include "account/token_store.h"
#include "build_config.h"
#include "config/settings_store.h"
#include "net/http_client.h"
#include "net/service_requests.h"

namespace tv {
namespace {

// The stored token for requests where a failed read counts as none. A
// failure of the read itself (an exception) fails the command.
Result<std::optional<SecretText>> token_for_request(port::Ports& ports) {
  try {
    auto token = load_auth_token(ports);
    // A failed read, no token and an empty token all become "none", so no request carries an empty
    // bearer header.
    if (!token.ok() || !token.value() || token.value()->empty()) return std::optional<SecretText>();
    return std::move(token).value();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// GET {url} with the token when there is one: the reply's `data`, or null.
Result<json::Json> pass_through_get(const std::string& url, const std::optional<SecretText>& token,
                                    std::chrono::milliseconds timeout) {
  auto client = http_client_builder().timeout(timeout).build();
  if (!client.ok()) return client.failure();
  http::Request req;
  req.url = url;
  if (token) req.headers.push_back(http::bearer_header(token->view()));
  http::Reply reply = client.value().send(req);
  // The token's header is the only one, so the front is the one to wipe; a header added before it
  // would leave the token in memory.
  if (!req.headers.empty()) wipe_string(req.headers.front().value);
  // The order decides the error: no status means no answer came, so the transport's error is
  // given; a 503 gives "server answered 503" whatever its body; only a successful reply has its
  // body looked at.
  if (!reply.has_status()) return err(reply.error);
  if (!reply.success()) return err("server answered " + std::to_string(reply.status));
  if (reply.outcome == http::Outcome::BadBody) return err(reply.error);
  auto value = json::parse_strict(reply.body);
  if (!value.ok()) return value.failure();
  // {"success":true,"data":[1]} gives [1]; {"success":true}, or a reply that is not an object,
  // gives null and still counts as success.
  if (value->is_object() && value->contains("data")) return json::Json((*value)["data"]);
  return json::Json(nullptr);
}

}  // namespace

Result<UserInfo> fetch_user_info(std::string_view api_base, std::string_view token,
                                 std::chrono::milliseconds timeout) {
  // A base saved with a trailing slash would otherwise lead to "//api/auth/me".
  const std::string url = trim_api_base(api_base) + "/api/auth/me";
  auto client = http_client_builder().timeout(timeout).build();
  if (!client.ok()) return err("Failed to build HTTP client");
  http::Request req;
  req.url = url;
  req.headers.push_back(http::bearer_header(token));
  http::Reply reply = client.value().send(req);
  // Wiped before the reply is examined, so none of the returns below can skip it.
  wipe_string(req.headers.front().value);
  if (!reply.has_status()) return err("Failed to reach API");
  if (!reply.success()) {
    // A refused token is a sign-out the pages act on; the sentence is the same.
    return err(reply.status == 401 ? ErrorCode::SignedOut : ErrorCode::Failed,
               "API returned status " + http::status_line_text(reply.status));
  }
  if (reply.outcome == http::Outcome::BadBody) return err("Failed to parse /me response");
  auto me = me_response_from_json(reply.body);
  if (!me.ok()) return err("Failed to parse /me response");
  if (!me->data) return err("Missing data in /me response");
  return std::move(*me->data);
}

// A failed read is reported with its own error here, so a locked credential store is not mistaken
// for being signed out.
Result<UserInfo> get_user_info(const SettingsService& settings, port::Ports& ports) {
  auto token = load_auth_token(ports);
  if (!token.ok()) return token.failure();
  if (!token.value()) return err("Not logged in");
  return fetch_user_info(settings.load().api_url, token.value()->view(), kAccountRequestTimeout);
}

// Succeeds with no token stored as well.
Status logout(const SettingsService& settings, port::Ports& ports) {
  clear_auth_token(ports, settings.folder());
  return {};
}

Status save_auth_token(const SettingsService& settings, port::Ports& ports,
                       std::string_view token) {
  return store_auth_token(ports, settings.folder(), token);
}

Result<std::optional<SecretText>> get_auth_token(port::Ports& ports) {
  return load_auth_token(ports);
}

// Looks only at the marker in the settings folder and never opens the credential store, so it can
// answer while that store is failing.
bool has_auth_token_marker(const SettingsService& settings) {
  return has_auth_marker(settings.folder());
}

// The base is joined as it is, so it must come without a trailing slash.
Result<json::Json> fetch_usage(std::string_view api_base, const std::optional<SecretText>& token,
                               std::chrono::milliseconds timeout) {
  if (!token) return err("signed out");
  return pass_through_get(std::string(api_base) + "/api/usage", token, timeout);
}

Result<json::Json> fetch_announcements(std::string_view api_base,
                                       const std::optional<SecretText>& token,
                                       std::chrono::milliseconds timeout) {
  return pass_through_get(
      std::string(api_base) + "/api/announcements?version=" + std::string(build::kAppVersion),
      token, timeout);
}

// A failed read of the token ends as "signed out" here, where get_user_info would give the store's
// error.
Result<json::Json> get_usage(const SettingsService& settings, port::Ports& ports) {
  auto token = token_for_request(ports);
  if (!token.ok()) return token.failure();
  return fetch_usage(api_base_url(settings), token.value(), kAccountRequestTimeout);
}

// A failed read only means that the request goes out without a token.
Result<json::Json> list_announcements(const SettingsService& settings, port::Ports& ports) {
  auto token = token_for_request(ports);
  if (!token.ok()) return token.failure();
  return fetch_announcements(api_base_url(settings), token.value(), kAccountRequestTimeout);
}

}  // namespace tv
