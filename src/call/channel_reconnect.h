// How a live transcription channel of a call gets (and gets back) its
// connection: the temporary key for each connection from the service, the
// pauses that grow while a failure repeats, the notices shown once per kind
// of trouble, the count of connections that close right after opening, and
// the one outcome that ends the call (the service no longer knows the user).
//
// Threads: each channel keeps its own ChannelRetry on its own task; the
// session operations it calls settle concurrent use themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "call/call_session.h"
#include "net/http_client.h"
#include "runtime/secret_text.h"

namespace tv::call {

inline constexpr auto kFirstRefusalPause = std::chrono::seconds(10);
inline constexpr auto kLongestRefusalPause = std::chrono::seconds(300);
inline constexpr auto kOfflinePause = std::chrono::seconds(3);
inline constexpr auto kKeyRequestLimit = std::chrono::seconds(8);
inline constexpr auto kStableConnection = std::chrono::seconds(10);
inline constexpr auto kRetryStep = std::chrono::milliseconds(500);
inline constexpr auto kStopCheck = std::chrono::milliseconds(250);
inline constexpr std::uint32_t kQuickClosesWarned = 5;

// What one key request came to.
struct SttKeyGot {
  SecretText key;  // never logged
};
struct SttKeyOffline {
  std::string reason;  // one word, or "HTTP {status}"
};
struct SttKeyRefused {
  std::uint16_t status = 0;
  std::string detail;
};
using SttKeyOutcome = std::variant<SttKeyGot, SttKeyOffline, SttKeyRefused>;

// No reply or a broken body: offline with the failure's word; 500-599:
// offline; 2xx: the key (also an empty one) or a refusal "200"; anything
// else: a refusal with the reply's `detail` text.
SttKeyOutcome classify_key_reply(const http::Reply& reply);

class SttKeySource {
 public:
  virtual ~SttKeySource() = default;
  // Blocks for the request; `stop` cancels it.
  virtual SttKeyOutcome request_key(const CallSession& session, std::stop_token stop) = 0;
};

// The service's key request, with the call's base address, token and
// client, limited to 8 s.
class ServiceSttKeys final : public SttKeySource {
 public:
  SttKeyOutcome request_key(const CallSession& session, std::stop_token stop) override;
};

// The pauses between attempts. Every pause ends within 250 ms once the
// call is stopping, so a stop never waits for a channel's back-off.
class RetryPauses {
 public:
  virtual ~RetryPauses() = default;
  virtual void pause(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) = 0;
};

// Sleeps on the clock in steps of at most 250 ms, looking at `stopping`
// before each; returns at once when it is already set.
void sleep_before_retry(std::chrono::nanoseconds duration, const std::atomic<bool>& stopping,
                        const Clock& clock);

class ClockRetryPauses final : public RetryPauses {
 public:
  explicit ClockRetryPauses(const Clock& clock = real_clock()) : clock_(clock) {}
  void pause(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) override {
    sleep_before_retry(duration, stopping, clock_);
  }

 private:
  const Clock& clock_;
};

struct ReconnectState {
  std::chrono::milliseconds retry_delay = kFirstRefusalPause;
  std::optional<std::pair<std::uint16_t, std::string>> shown_refusal;
  std::uint32_t attempts = 0;
  std::uint32_t quick_closes = 0;
};

// The reconnection rules of one channel.
class ChannelRetry {
 public:
  ChannelRetry(CallSession& session, SpeakerSide side, RetryPauses& pauses)
      : session_(session), side_(side), pauses_(pauses) {}

  enum class KeyStep { Key, Retry, End };
  // Asks for a key; on a failure pauses as the failure demands. End: the
  // service signed the user out and the call is being ended. A request
  // cut short by the call's stop (`stop`) is a quiet retry.
  KeyStep key_step(SttKeySource& keys, SecretText& key, std::stop_token stop = {});

  // A connection attempt that ran out of time: counted, no pause.
  void connect_timed_out(std::chrono::seconds limit);
  // A connection attempt that failed: counted, a short pause.
  void connect_failed(const std::string& error);

  // After an open connection ended (its open words already delivered).
  void connection_ended(std::chrono::nanoseconds lasted, bool got_tokens,
                        const std::optional<std::string>& close_reason);
  // One more close right after connecting: warns at the fifth, pauses.
  void count_quick_disconnect(const std::optional<std::string>& reason);

  const ReconnectState& state() const { return state_; }

 private:
  void pause(std::chrono::milliseconds d) { pauses_.pause(d, *session_.capture_stop); }
  std::chrono::milliseconds attempt_pause() const;
  void log(const std::string& text) const;

  CallSession& session_;
  SpeakerSide side_;
  RetryPauses& pauses_;
  ReconnectState state_;
};

}  // namespace tv::call
