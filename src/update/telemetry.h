// Telemetry events: the service hears of each transcribed dictation
// (success) and of the failures a user met while dictating or updating
// (error). Sending is fire and forget: the caller copies its texts, a
// thread of the event's own reads the token, the settings and the OS
// version, builds the event and posts it with a 5-second limit; the answer
// is ignored and nothing is logged, retried or reported. Nothing is sent
// while no sign-in token is stored.
//
// Threads: the send operations from any thread (the main thread, the
// dictation controller, pool workers); they never block on the network.
// At most kMaxTelemetrySenders events are on their way at once; an event
// beyond that is dropped. stop() (at the end of the run) cancels the
// requests on their way and waits briefly for their threads, so no sender
// outlives the objects it uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/subsystem.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::update {

inline constexpr std::chrono::seconds kTelemetryTimeout{5};
inline constexpr std::size_t kClientErrorChars = 2000;
inline constexpr std::size_t kMaxTelemetrySenders = 16;

// The category of a failure text, by the first group of key phrases found
// in its Unicode lower-cased form: "update", "auth", "dns", "network",
// "mic", "recording_short", "clipboard", "paste", else "unknown".
std::string classify_error(std::string_view message);

struct ErrorEvent {
  std::string error_type;
  std::string error_message;
  std::optional<double> audio_duration_seconds;
  std::optional<std::string> app_version;
  std::optional<std::string> os_version;
  std::optional<std::string> app_mode;
};

struct TranscriptionEvent {
  double duration_seconds = 0;
  std::uint64_t audio_size_bytes = 0;
  std::uint64_t response_time_ms = 0;
  std::string language;
  std::string app_version;
  std::string os_version;
  std::string engine;
};

// The bodies as sent: compact JSON, keys in byte order, an absent optional
// field left out, durations with a fraction part ("12.0"), a duration that
// is not finite as null.
std::string error_event_json(const ErrorEvent& event);
std::string success_event_json(const TranscriptionEvent& event);

// What a sender reads when it runs.
struct TelemetrySources {
  // The stored sign-in token: nothing when none is stored, or an error.
  std::function<Result<std::optional<SecretText>>()> load_auth_token;
  // The settings' api_url and app_mode, read afresh.
  std::function<std::string()> api_url;
  std::function<std::string()> app_mode;
  std::function<std::string()> os_version;
};

struct TelemetryTarget {
  std::string url;
  SecretText token;
  std::string app_mode;
};

// "{base}/api/telemetry/{kind}" with the token and app_mode; nothing when no
// token can be had (then the settings are not read).
std::optional<TelemetryTarget> telemetry_target(std::string_view kind,
                                                const TelemetrySources& sources);

// The message's first kClientErrorChars characters (code points).
std::string cut_client_error(std::string_view message);

class Telemetry {
 public:
  explicit Telemetry(TelemetrySources sources, std::size_t max_senders = kMaxTelemetrySenders);
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  void send_error_event(std::string message, std::optional<double> duration_secs);
  void send_success_event(double duration_secs, std::uint64_t audio_size_bytes,
                          std::uint64_t response_time_ms, std::string language, std::string engine);
  // A page's failure: its first 2,000 characters as an error event.
  void report_client_error(std::string_view message);

  // Cancels the requests on their way and waits up to `limit` for their
  // threads; later events are dropped.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(2));

  // The sender threads still running.
  std::size_t senders_running() const;
  // Waits up to `limit` until no sender runs; false when time ran out.
  bool wait_until_quiet(std::chrono::milliseconds limit) const;

 private:
  struct Shared;
  bool start_sender(std::function<void(const Shared&)> work);
  std::shared_ptr<Shared> shared_;
};

// A telemetry that never finds a token and so sends nothing: for builds of
// the program's parts that must not talk to the service (tests, the page
// contract's generator).
std::shared_ptr<Telemetry> offline_telemetry();

// The page command report_client_error_cmd; stop() cancels what is on its
// way at the end of the run.
class TelemetrySubsystem final : public bridge::Subsystem {
 public:
  explicit TelemetrySubsystem(std::shared_ptr<Telemetry> telemetry);
  std::string_view name() const override { return "telemetry"; }
  void register_commands(bridge::CommandSink& sink) override;
  void stop() override;

 private:
  std::shared_ptr<Telemetry> telemetry_;
};

}  // namespace tv::update
