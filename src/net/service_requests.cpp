/*
 * Sends authorised requests to the service's HTTP API and holds the text and timing rules that go
 * with them. Clients start from http_client_builder; get_cloud_json works through one the caller
 * passes in, while send_authorized_request builds its own for each call. Both turn a reply into a
 * value or a cloud_error, checking first whether a status arrived at all and only then which one.
 * The back-off deadline in BackoffSlot is separate state: the request functions neither read nor
 * start it, so callers must do both.
 */
#include "net/service_requests.h"

#include <algorithm>
#include <cstddef>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "config/settings_store.h"
#include "runtime/assign_or_return.h"

namespace tv {

http::ClientBuilder http_client_builder() {
  http::ClientBuilder b;
  b.default_header("X-Client", "desktop");
  b.default_header("X-Talvoruna-Client", "desktop");
  b.default_header("X-App-Version", std::string(build::kAppVersion));
  return b;
}

// Only the view shrinks until the final copy. An address made of slashes alone ends up empty,
// because the emptiness test comes before back().
std::string trim_api_base(std::string_view api_url) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  return std::string(api_url);
}

std::string api_base_url(const SettingsService& settings) {
  return trim_api_base(settings.load().api_url);
}

namespace cloud_error {
Error not_available() {
  return err(ErrorCode::CloudNotAvailable, "not available on the server yet");
}
Error signed_out() { return err(ErrorCode::SignedOut, "signed out"); }
Error network(std::string_view detail) {
  return err(ErrorCode::Network, "network: " + std::string(detail));
}
Error timed_out() { return network("timed out"); }
// Compares with a freshly built value, so the wording in timed_out() is part of the test:
// network("timed out") from anywhere else counts as a timeout too.
bool is_timed_out(const Error& error) { return error == timed_out(); }
Error server_answered(std::uint16_t status) {
  Error e = err(ErrorCode::ServerAnswered, "server answered " + std::to_string(status));
  // The number is kept beside the text so that callers can branch on it without parsing the
  // message.
  e.status = status;
  return e;
}
Error unexpected(std::string_view detail) {
  return err(ErrorCode::UnexpectedAnswer, "unexpected answer: " + std::string(detail));
}
}  // namespace cloud_error

Result<http::Client> cloud_http_client(std::chrono::milliseconds total) {
  auto client = http_client_builder().connect_timeout(kCloudConnectTimeout).timeout(total).build();
  if (!client.ok()) return cloud_error::network(client.error());
  return std::move(client).value();
}

Result<json::Json> get_cloud_json(const http::Client& client, std::string_view method,
                                  const std::string& url, std::string_view token,
                                  const json::Json* body, std::stop_token stop,
                                  std::size_t* body_budget) {
  http::Request req;
  req.method = std::string(method);
  req.url = url;
  // The bearer header must stay the first one pushed: the wipe after the send reaches it through
  // headers.front().
  req.headers.push_back(http::bearer_header(token));
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = json::dump_compact(*body);
  }
  req.stop = std::move(stop);
  if (body_budget) req.max_body_bytes = *body_budget;
  http::Reply reply = client.send(req);
  wipe_string(req.headers.front().value);
  // Charged before the status is looked at, so error replies use up the shared budget as well. The
  // min keeps the unsigned count from wrapping: 100 left and a 30-byte body leave 70, and a body
  // larger than the remainder leaves 0.
  if (body_budget) *body_budget -= std::min(*body_budget, reply.body.size());
  if (!reply.has_status()) return cloud_error::network(reply.error);
  if (reply.success()) {
    // A good status can still come with a body that failed to arrive properly, so this is tested
    // before parsing and reports the transport's own reason.
    if (reply.outcome == http::Outcome::BadBody) return cloud_error::unexpected(reply.error);
    auto value = json::parse_strict(reply.body);
    if (!value.ok()) return cloud_error::unexpected(value.error());
    // Tests for the key, not its value, so {"data":null} yields null while {"ok":1} is returned
    // whole.
    if (value->is_object() && value->contains("data"))
      return json::Json(std::move((*value)["data"]));
    return std::move(value).value();
  }
  if (reply.status == 401) return cloud_error::signed_out();
  // Here 404 means the feature is not offered; send_authorized_request reads the same status as
  // success.
  if (reply.status == 404 || reply.status == 503) return cloud_error::not_available();
  return cloud_error::server_answered(static_cast<std::uint16_t>(reply.status));
}

bool fetch_voice_memory_flag(const http::Client& client, const std::string& api_base,
                             std::string_view token, const std::string& mode,
                             const std::function<void(std::string_view)>& log) {
  if (mode != "meeting" && mode != "sales") return false;
  http::Request request;
  request.method = "GET";
  request.url = api_base + "/api/desktop/features";
  request.headers.push_back(http::bearer_header(token));
  request.timeout = std::chrono::seconds(2);
  const http::Reply reply = client.send(request);
  bool flag = false;
  // Each failure from here on, be it transport, status, JSON or shape, leaves the flag false; the
  // caller gets no error, only the "off" log line.
  if (reply.outcome == http::Outcome::Complete && reply.success()) {
    if (auto body = json::parse_bounded(reply.body); body && body->is_object()) {
      auto data = body->find("data");
      if (data != body->end() && data->is_object()) {
        auto vm = data->find("voice_memory");
        // The type check must come before get<bool>(), which throws on other types; 1 or "true"
        // therefore counts as off.
        flag = vm != data->end() && vm->is_boolean() && vm->get<bool>();
      }
    }
  }
  // An empty std::function throws when called, so logging is optional only because of this test.
  if (log) log(std::string("[voice] memory ") + (flag ? "on" : "off") + " for this call");
  return flag;
}

Result<std::monostate> send_authorized_request(std::string_view base, std::string_view path,
                                               std::string_view token,
                                               std::chrono::milliseconds limit,
                                               std::stop_token stop) {
  TV_ASSIGN_OR_RETURN(auto client, cloud_http_client(limit));
  http::Request req;
  req.method = "DELETE";
  req.stop = std::move(stop);
  req.url = std::string(base) + std::string(path);
  req.headers.push_back(http::bearer_header(token));
  http::Reply reply = client.send(req);
  wipe_string(req.headers.front().value);
  if (!reply.has_status()) {
    // The transport's own verdict: its clock, not a caller's, decides when
    // the limit has passed.
    if (reply.failure == http::Reply::Failure::Timeout) return cloud_error::timed_out();
    return cloud_error::network(reply.error);
  }
  // A 404 means the item is already gone, which is the result wanted, so repeating a delete does
  // no harm.
  if (reply.success() || reply.status == 404) return std::monostate{};
  if (reply.status == 401) return cloud_error::signed_out();
  if (reply.status == 503) return cloud_error::not_available();
  return cloud_error::server_answered(static_cast<std::uint16_t>(reply.status));
}

void BackoffSlot::start() {
  std::lock_guard lock(mu_);
  deadline_ = clock_->now() + kCloudBackoff;
}

bool BackoffSlot::active() const {
  std::lock_guard lock(mu_);
  // The optional is tested first, so a slot that was never started is inactive and is not
  // dereferenced.
  return deadline_ && clock_->now() < *deadline_;
}

void start_cloud_backoff(BackoffSlot& slot) { slot.start(); }
bool cloud_backoff_active(const BackoffSlot& slot) { return slot.active(); }

// Each character adds 6 bits to acc, and a byte is taken from the top of the pending bits once 8
// are there. "MQ" gives 12 and 16, so acc is 784 with 12 bits: 784 >> 4 is 49, the character "1",
// and 4 bits stay pending. Bytes already written are not cleared from acc; they shift out of the
// unsigned value harmlessly.
std::optional<std::string> base64url_decode(std::string_view in) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // One character left over cannot be a whole byte, and the unused low
  // bits of a final group must be zero (canonical form).
  if (in.size() % 4 == 1) return std::nullopt;
  // After "MQ" the 4 pending bits are 784 & 15 = 0, so it passes; "MR" gives 785, leaves 1 and is
  // refused. Without this, two texts would decode to the same byte.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Takes the text between the first and second dots, or up to the end if there is no second dot,
// and hashes its "sub". The signature part is not read. Failures along the way give an empty
// string, so callers must treat "" as no account.
std::string account_key_from_token(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view payload = token.substr(dot + 1);
  if (auto next = payload.find('.'); next != std::string_view::npos)
    payload = payload.substr(0, next);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto decoded = base64url_decode(payload);
  if (!decoded) return {};
  auto value = json::parse_strict(*decoded);
  // The decoded claims are wiped as soon as they are parsed, ahead of the early returns below.
  wipe_string(*decoded);
  if (!value.ok() || !value->is_object()) return {};
  auto it = value->find("sub");
  if (it == value->end()) return {};
  std::string sub;
  if (it->is_string())
    sub = it->get<std::string>();
  else if (it->is_number())
    sub = it->dump();
  else
    return {};
  if (sub.empty()) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sub.data()), sub.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Uses 8 of the 32 digest bytes, high half first: a first byte of 0xa6 becomes "a6".
  for (int i = 0; i < 8; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0xF]);
  }
  return key;
}

bool is_valid_cloud_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // Explicit ranges keep the rule independent of the locale and refuse the bytes of non-ASCII
    // letters.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const std::string& device_name() {
  // Built once on first use, so the returned reference stays valid after the call.
  static const std::string name = "Linux PC";
  return name;
}

std::optional<std::string> reply_error_text(std::string_view body,
                                            std::initializer_list<ErrorField> order) {
  auto value = json::parse_strict(body);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const json::Json& v = *value;
  for (ErrorField f : order) {
    switch (f) {
      case ErrorField::Detail:
        // On a const JSON value, operator[] needs the key to exist, so contains() must come first
        // here and in the other cases. A member of the wrong type falls to the break and the next
        // field in order is tried: {"error":"plain"} fails ErrorMessage but matches ErrorText.
        if (v.contains("detail") && v["detail"].is_string()) return v["detail"].get<std::string>();
        break;
      case ErrorField::ErrorMessage:
        if (v.contains("error") && v["error"].is_object() && v["error"].contains("message") &&
            v["error"]["message"].is_string())
          return v["error"]["message"].get<std::string>();
        break;
      case ErrorField::ErrorText:
        if (v.contains("error") && v["error"].is_string()) return v["error"].get<std::string>();
        break;
      case ErrorField::Message:
        if (v.contains("message") && v["message"].is_string())
          return v["message"].get<std::string>();
        break;
    }
  }
  return std::nullopt;
}

}  // namespace tv
