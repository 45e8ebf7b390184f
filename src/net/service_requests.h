// The building blocks of every request to the service's HTTP API: the
// client builder with the identifying headers, the API base address from
// the settings, the authorised JSON request and delete of the cloud
// features with their error mapping, the half-hour back-off slots, the
// account key, the cloud name rule and the device name.
//
// Threads: the request operations block for the exchange; call them from
// task-pool workers. The rest are plain functions for any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"

namespace tv {

class SettingsService;

inline constexpr std::chrono::seconds kCloudConnectTimeout{15};
inline constexpr std::chrono::seconds kCloudBackoff{1800};

// A builder with X-Client, X-Talvoruna-Client and X-App-Version set and
// nothing else: the caller adds its own time limits.
http::ClientBuilder http_client_builder();

// The settings' api_url, read afresh, without trailing "/".
std::string api_base_url(const SettingsService& settings);
// The same rule on a given address.
std::string trim_api_base(std::string_view api_url);

// The failures of a request to the service: the code to branch on and the
// text that is shown and logged.
namespace cloud_error {
Error not_available();                   // "not available on the server yet"
Error signed_out();                      // "signed out"
Error network(std::string_view detail);  // "network: {detail}"
Error timed_out();                       // "network: timed out": the limit passed
bool is_timed_out(const Error& error);
Error server_answered(std::uint16_t status);  // "server answered {status}"
Error unexpected(std::string_view detail);    // "unexpected answer: {detail}"
}  // namespace cloud_error

// A client from http_client_builder with a 15-second connection limit and
// `total` as the limit of each request.
Result<http::Client> cloud_http_client(std::chrono::milliseconds total);

// GET, or POST with `body` as compact JSON; the `data` member of a 2xx
// reply (null included) or the whole reply when it has none. With
// `body_budget`, the reply body may take at most that many bytes (a longer
// one is an unexpected answer, as a body over the client's cap is), and the
// bytes it took are subtracted, so several requests can share one bound.
Result<json::Json> get_cloud_json(const http::Client& client, std::string_view method,
                                  const std::string& url, std::string_view token,
                                  const json::Json* body = nullptr, std::stop_token stop = {},
                                  std::size_t* body_budget = nullptr);

// Whether the service lets a call of `mode` tell the other side's voices
// apart: only "meeting" and "sales" calls ask (other modes: false, with no
// request and no log line); GET {base}/api/desktop/features with a 2-second
// limit, true only when a 2xx reply's `data.voice_memory` is the boolean
// true. Logs "[voice] memory on/off for this call" through `log`.
bool fetch_voice_memory_flag(const http::Client& client, const std::string& api_base,
                             std::string_view token, const std::string& mode,
                             const std::function<void(std::string_view)>& log);

// DELETE {base}{path} with a 15-second limit (or `limit`); 2xx and 404 are
// success; no answer within the limit is cloud_error::timed_out(). `stop`
// abandons the request (a network failure).
Result<std::monostate> send_authorized_request(
    std::string_view base, std::string_view path, std::string_view token,
    std::chrono::milliseconds limit = std::chrono::seconds(15), std::stop_token stop = {});

// A process-wide deadline on the monotonic clock, or nothing.
class BackoffSlot {
 public:
  explicit BackoffSlot(const Clock& clock = real_clock()) : clock_(&clock) {}
  void start();
  bool active() const;

 private:
  const Clock* clock_;
  mutable std::mutex mu_;
  std::optional<SteadyTime> deadline_;
};
// Deadline = now + 1,800 s, replacing an earlier one.
void start_cloud_backoff(BackoffSlot& slot);
// True while the deadline lies ahead (false at the deadline itself).
bool cloud_backoff_active(const BackoffSlot& slot);

// Base64url without padding (as in a token's parts); nothing for any other text.
std::optional<std::string> base64url_decode(std::string_view in);

// 16 lower-case hex digits of SHA-256 over the token's `sub`, or "".
std::string account_key_from_token(std::string_view token);

// 1 to 64 of A-Z, a-z, 0-9, "-", "_".
bool is_valid_cloud_name(std::string_view name);

// The name of this computer's kind in uploaded history entries.
const std::string& device_name();

// Where to look for the service's own words in an error reply.
enum class ErrorField {
  Detail,        // a text under "detail"
  ErrorMessage,  // a text under "error"."message"
  ErrorText,     // "error" itself as a text
  Message,       // a text under "message"
};
// The first of `order` that the body holds as a text (empty texts count),
// or nothing when the body is not a JSON object or holds none.
std::optional<std::string> reply_error_text(std::string_view body,
                                            std::initializer_list<ErrorField> order);

}  // namespace tv
