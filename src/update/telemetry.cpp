/*
 * Each event starts in the caller, which moves its texts into a work function and hands that to
 * start_sender. This takes one of a limited number of slots and runs the work on a detached
 * thread, where telemetry_target reads the token and settings, the event becomes JSON and
 * Shared::post sends it. The threads use the Shared state, never the Telemetry object. One mutex
 * guards both the slot count and the moment of stopping, so after stop() the count can only fall.
 */
#include "update/telemetry.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <system_error>
#include <thread>

#include "bridge/command_dispatch.h"
#include "build_config.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/strict_json.h"
#include "runtime/threads.h"

namespace tv::update {

namespace {

// Lower-cases by full Unicode rules, through UTF-16 and back. The root locale keeps the result the
// same on every machine: under a Turkish locale "MIC" would get a dotless i and no longer match
// "mic".
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

struct Group {
  std::initializer_list<std::string_view> phrases;
  std::string_view category;
};

// The order is the priority, since one text can hold phrases of several groups: "Failed to send
// transcription request: dns error" fits both dns and network and is filed as dns because that row
// comes first. Phrases must be lower case, and they match inside words, so "auth" also catches
// "authorization".
const Group kGroups[] = {
    {{"update check", "update install"}, "update"},
    {{"not logged in", "auth", "token", "expired"}, "auth"},
    {{"dns", "resolve"}, "dns"},
    {{"failed to send", "connect", "timeout", "network"}, "network"},
    {{"mic", "audio input", "no default"}, "mic"},
    {{"too short"}, "recording_short"},
    {{"clipboard"}, "clipboard"},
    {{"paste"}, "paste"},
};

// JSON has no number for NaN or infinity, so those become null. A finite value stays a double,
// which is why 12 seconds is written as 12.0 and not 12.
json::Json duration_json(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

}  // namespace

std::string classify_error(std::string_view message) {
  const std::string lower = unicode_lower(message);
  for (const Group& g : kGroups) {
    for (std::string_view phrase : g.phrases) {
      if (lower.find(phrase) != std::string::npos) return std::string(g.category);
    }
  }
  return "unknown";
}

// Keys are inserted in byte order: the service reads a sorted object.
std::string error_event_json(const ErrorEvent& e) {
  json::Json j = json::Json::object();
  if (e.app_mode) j["app_mode"] = *e.app_mode;
  if (e.app_version) j["app_version"] = *e.app_version;
  if (e.audio_duration_seconds)
    j["audio_duration_seconds"] = duration_json(*e.audio_duration_seconds);
  j["error_message"] = e.error_message;
  j["error_type"] = e.error_type;
  if (e.os_version) j["os_version"] = *e.os_version;
  return json::dump_compact(j);
}

std::string success_event_json(const TranscriptionEvent& e) {
  json::Json j = json::Json::object();
  j["app_version"] = e.app_version;
  j["audio_size_bytes"] = e.audio_size_bytes;
  j["duration_seconds"] = duration_json(e.duration_seconds);
  j["engine"] = e.engine;
  j["language"] = e.language;
  j["os_version"] = e.os_version;
  j["response_time_ms"] = e.response_time_ms;
  return json::dump_compact(j);
}

std::optional<TelemetryTarget> telemetry_target(std::string_view kind,
                                                const TelemetrySources& sources) {
  auto token = sources.load_auth_token();
  if (!token || !*token) return std::nullopt;
  TelemetryTarget t;
  t.url = trim_api_base(sources.api_url()) + "/api/telemetry/" + std::string(kind);
  t.token = std::move(**token);
  t.app_mode = sources.app_mode();
  return t;
}

// Each round steps over one lead byte and the continuation bytes (10xxxxxx) after it, so the cut
// does not split a character. With 2,500 two-byte letters the loop ends after 2,000 rounds at i =
// 4000. A shorter text is returned whole.
std::string cut_client_error(std::string_view message) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < message.size() && chars < kClientErrorChars) {
    ++i;
    while (i < message.size() && (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(message.substr(0, i));
}

// Owned jointly by the Telemetry object and each running sender. The sources and max_senders are
// set in the constructor before any sender exists and only read afterwards; running is touched
// only under mu.
struct Telemetry::Shared {
  TelemetrySources sources;
  std::size_t max_senders = kMaxTelemetrySenders;
  std::stop_source stop;
  mutable std::mutex mu;
  mutable std::condition_variable quiet;
  std::size_t running = 0;

  // Posts the body; the outcome is dropped whatever it is.
  void post(const TelemetryTarget& target, std::string body) const {
    auto client = http_client_builder().timeout(kTelemetryTimeout).build();
    if (!client) return;
    http::Request req;
    req.method = "POST";
    req.url = target.url;
    req.headers.push_back(http::bearer_header(target.token.view()));
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = std::move(body);
    req.stop = stop.get_token();
    (void)client->send(req);
  }
};

Telemetry::Telemetry(TelemetrySources sources, std::size_t max_senders)
    : shared_(std::make_shared<Shared>()) {
  shared_->sources = std::move(sources);
  shared_->max_senders = max_senders;
}

Telemetry::~Telemetry() = default;

bool Telemetry::start_sender(std::function<void(const Shared&)> work) {
  {
    // Test and increment share one lock, so two callers cannot both take the last slot. Counting
    // here rather than in the thread lets wait_until_quiet see the sender as soon as this call
    // returns.
    std::lock_guard lock(shared_->mu);
    if (shared_->stop.stop_requested() || shared_->running >= shared_->max_senders) return false;
    ++shared_->running;
  }
  // The thread holds the shared state (and through it what the sources
  // use) until it ends, whatever becomes of this object.
  auto finished = [](const std::shared_ptr<Shared>& s) {
    std::lock_guard lock(s->mu);
    --s->running;
    s->quiet.notify_all();
  };
  try {
    // Captures a copy of the shared_ptr and not this, because a detached thread may outlive the
    // object.
    std::thread([shared = shared_, work = std::move(work), finished] {
      set_current_thread_name("telemetry");
      try {
        work(*shared);
      } catch (...) {
        // A sender's failure never reaches anyone.
      }
      // Reached after a normal end and after an exception alike; a slot not given back would count
      // against the cap for good and make every later wait run to its limit.
      finished(shared);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the event is dropped.
    finished(shared_);
    return false;
  }
  return true;
}

void Telemetry::send_error_event(std::string message, std::optional<double> duration_secs) {
  start_sender([message = std::move(message), duration_secs](const Shared& s) {
    auto target = telemetry_target("error", s.sources);
    if (!target) return;
    ErrorEvent e;
    e.error_type = classify_error(message);
    e.error_message = message;
    e.audio_duration_seconds = duration_secs;
    e.app_version = std::string(build::kAppVersion);
    e.os_version = s.sources.os_version();
    e.app_mode = target->app_mode;
    s.post(*target, error_event_json(e));
  });
}

void Telemetry::send_success_event(double duration_secs, std::uint64_t audio_size_bytes,
                                   std::uint64_t response_time_ms, std::string language,
                                   std::string engine) {
  start_sender([=, language = std::move(language), engine = std::move(engine)](const Shared& s) {
    auto target = telemetry_target("success", s.sources);
    if (!target) return;
    TranscriptionEvent e;
    e.duration_seconds = duration_secs;
    e.audio_size_bytes = audio_size_bytes;
    e.response_time_ms = response_time_ms;
    e.language = language;
    e.app_version = std::string(build::kAppVersion);
    e.os_version = s.sources.os_version();
    e.engine = engine;
    s.post(*target, success_event_json(e));
  });
}

void Telemetry::report_client_error(std::string_view message) {
  send_error_event(cut_client_error(message), std::nullopt);
}

void Telemetry::stop(std::chrono::milliseconds limit) {
  {
    // The lock orders this against start_sender: a sender is either counted already, and waited
    // for below, or sees the stop and is not started. It must be released before the wait, which
    // locks mu itself.
    std::lock_guard lock(shared_->mu);
    shared_->stop.request_stop();
  }
  (void)wait_until_quiet(limit);
}

std::size_t Telemetry::senders_running() const {
  std::lock_guard lock(shared_->mu);
  return shared_->running;
}

bool Telemetry::wait_until_quiet(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mu);
  return shared_->quiet.wait_for(lock, limit, [&] { return shared_->running == 0; });
}

std::shared_ptr<Telemetry> offline_telemetry() {
  TelemetrySources sources;
  // The read succeeds with an empty optional, so telemetry_target returns before it calls api_url
  // or app_mode.
  sources.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>();
  };
  sources.api_url = [] { return std::string(); };
  sources.app_mode = [] { return std::string(); };
  sources.os_version = [] { return std::string(); };
  return std::make_shared<Telemetry>(std::move(sources));
}

namespace {
struct ReportClientErrorArgs {
  std::string message;
  TV_COMMAND_ARGS(ReportClientErrorArgs, TV_ARG(message, "message"));
};
}  // namespace

TelemetrySubsystem::TelemetrySubsystem(std::shared_ptr<Telemetry> telemetry)
    : telemetry_(std::move(telemetry)) {}

void TelemetrySubsystem::register_commands(bridge::CommandSink& sink) {
  // The handler gets its own shared_ptr, so it does not depend on this subsystem object staying
  // alive after registration.
  auto telemetry = telemetry_;
  sink.add<ReportClientErrorArgs>(
      "report_client_error_cmd", bridge::Runs::Main,
      [telemetry](const ReportClientErrorArgs& a, bridge::CallContext&) -> Status {
        telemetry->report_client_error(a.message);
        return {};
      });
}

void TelemetrySubsystem::stop() { telemetry_->stop(); }

}  // namespace tv::update
