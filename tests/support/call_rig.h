// A call engine for tests against the fake service on 127.0.0.1: a clock
// that runs a set number of times faster than real time (so back-offs and
// the stop's waits take moments), a journal of events and log lines, real
// task threads, recordings in a fresh folder, and no sound devices unless
// the test hands in an audio host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "call/call_joining.h"
#include "call/call_start.h"
#include "call/live_call_tasks.h"
#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "port/testing/fake_audio_input.h"
#include "runtime/task_pool.h"
#include "support/temp_dir.h"

namespace tv::testing {

// Monotonic and wall time both run `factor` times faster than real time.
class FastClock : public Clock {
 public:
  explicit FastClock(double factor) : factor_(factor) {}
  SteadyTime now() const override { return SteadyTime{std::chrono::hours(1)} + scaled(); }
  SystemTime system_now() const override {
    return SystemTime{std::chrono::seconds(1'700'000'000)} +
           std::chrono::duration_cast<SystemTime::duration>(scaled());
  }
  std::chrono::nanoseconds real_wait_slice(SteadyTime deadline) const override {
    const auto left = deadline - now();
    if (left.count() <= 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(left.count() / factor_) + 1);
  }

 private:
  std::chrono::nanoseconds scaled() const {
    const auto real = std::chrono::steady_clock::now() - start_;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(real).count() * factor_));
  }
  double factor_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Events and log lines of the app handle, from any thread.
class CallJournal {
 public:
  call::CallApp app(const Clock& clock, TaskPool& pool) {
    call::CallApp a;
    a.clock = &clock;
    a.emit = [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      if (e == "interview-level") return;
      std::lock_guard lock(mu_);
      events_.emplace_back(e, p);
      cv_.notify_all();
    };
    a.log = [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      cv_.notify_all();
    };
    a.spawn = [&pool](std::function<void()> t) { pool.post(std::move(t)); };
    return a;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [e, p] : events())
      if (e == name) out.push_back(p);
    return out;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::size_t count_lines(std::string_view line) {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l == line;
    return n;
  }
  // Waits (real time) until `count` events of that name came.
  bool wait_event(std::string_view name, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& [e, p] : events_) n += e == name;
      return n >= count;
    });
  }
  bool wait_line(std::string_view line,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_)
        if (l == line) return true;
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> lines_;
};

struct CallRig {
  struct Options {
    double speed = 20;
    call::LiveCallTimings timings = {};
    std::shared_ptr<port::AudioHost> audio;  // null: no devices
    call::ChannelBody channel;               // null: drained
    std::string token = "tok-123";
  };

  FakeService service;
  FastClock clock;
  TempDir dir;
  TaskPool pool{"call-rig", 4};
  CallJournal journal;
  std::shared_ptr<call::CallEngine> engine;
  std::optional<std::string> token;
  std::string api_base;  // what a start or a check reads as the API base address
  std::atomic<int> cloud_wakes{0};

  CallRig() : CallRig(Options{}) {}
  explicit CallRig(Options o) : clock(o.speed), token(o.token) {
    call::CallEngine::Parts parts;
    parts.app = journal.app(clock, pool);
    parts.recorder = std::make_shared<call::CallRecorder>(dir.path(), clock, parts.app.log);
    auto stored = std::make_shared<Settings>();
    parts.settings.load = [stored] { return *stored; };
    parts.settings.save = [stored](const Settings& s) {
      *stored = s;
      return Status{};
    };
    if (o.audio) {
      parts.audio = call::host_call_audio_inputs(o.audio, parts.app.log);
    } else {
      port::FakeAudioHost::Script script;
      script.has_device = false;
      parts.audio.host = std::make_shared<port::FakeAudioHost>(script);
      parts.audio.open_system_audio = []() -> Result<std::unique_ptr<call::SystemAudioSource>> {
        return err("no output");
      };
    }
    parts.service.token = [this]() -> Result<SecretText> {
      if (!token) return err(std::string(call::kSignInFirst));
      return SecretText(*token);
    };
    api_base = service.base_url();
    parts.service.api_base = [this] { return api_base; };
    parts.service.client = call::call_http_client;
    parts.timings = o.timings;
    parts.channel = o.channel;
    parts.wake_cloud_audio = [this] { ++cloud_wakes; };
    engine = std::make_shared<call::CallEngine>(std::move(parts));
  }
  ~CallRig() {
    if (auto s = engine->slot().take()) s->capture_stop->store(true);
    pool.shutdown();
  }

  // A new call set up as a start would, without the start request.
  std::shared_ptr<call::CallSession> begin(std::string id, std::string mode) {
    call::CallStartInfo info;
    info.session_id = std::move(id);
    info.mode = std::move(mode);
    auto client = call::call_http_client();
    engine->begin_call_session(std::move(info), service.base_url(), SecretText("tok-123"),
                               std::make_shared<const http::Client>(std::move(*client)));
    return engine->current_call_session();
  }

  std::vector<nlohmann::json> segment_batches(const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& r : service.requests_to("/api/interview/sessions/" + id + "/segments"))
      out.push_back(nlohmann::json::parse(r.body)["segments"]);
    return out;
  }
};

}  // namespace tv::testing
