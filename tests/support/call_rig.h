// A call engine for tests against the fake service on 127.0.0.1: virtual
// time that moves on by itself whenever the call's tasks and the test's own
// thread only wait (so back-offs and the stop's waits take moments, and
// never run ahead of a task that works or waits for the service), a journal
// of events and log lines, real task threads, recordings in a fresh folder,
// and no sound devices unless the test hands in an audio host. A rig fed by
// real devices in real time runs on the real clock instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "call/call_joining.h"
#include "call/call_start.h"
#include "call/live_call_tasks.h"
#include "call/live_channel.h"
#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "port/testing/fake_audio_input.h"
#include "runtime/task_pool.h"
#include "support/call_audio.h"
#include "support/call_parts.h"
#include "support/event_journal.h"
#include "support/temp_dir.h"

namespace tv::testing {

struct CallRig {
  struct Options {
    bool real_time = false;  // the real clock instead of virtual time
    call::LiveCallTimings timings = {};
    std::shared_ptr<port::AudioHost> audio;  // null: no devices
    call::ChannelBody channel;               // null: drained
    std::string token = "tok-123";
    bridge::EmitEvent also_emit;  // the events go here too (a page host)
    // The speaker voices and the people task (null: the stand-ins).
    std::shared_ptr<call::VoiceServices> voices;
    std::shared_ptr<call::CallAssistant> assistant;
    // Called, besides the count, when a call's end wakes the copying of
    // recordings to the account.
    std::function<void()> wake_cloud_audio;
  };

  FakeService service;
  ManualClock clock;  // the call's clock unless real_time
  TempDir dir;
  TaskPool pool{"call-rig", 4};
  EventJournal journal;
  std::shared_ptr<call::CallEngine> engine;
  std::optional<std::string> token;
  std::string api_base;  // what a start or a check reads as the API base address
  std::atomic<int> cloud_wakes{0};
  // On virtual time the test's own thread counts among the call's tasks
  // while the rig lives: time moves on only while it waits (in the
  // runtime's waits, the journal's or a page call's) as the tasks do.
  std::optional<ActivityGroup::Member> test_thread;
  std::optional<ManualClock::AutoAdvance> advance;

  CallRig() : CallRig(Options{}) {}
  explicit CallRig(Options o) : token(o.token) {
    const Clock& time = o.real_time ? real_clock() : static_cast<const Clock&>(clock);
    if (!o.real_time) {
      pool.count_in(clock.group());
      test_thread.emplace(&clock.group());
      advance.emplace(clock);
    }
    call::CallEngine::Parts parts = call_parts_with_stand_ins();
    parts.app = journal.app(time, pool);
    if (o.also_emit)
      parts.app.emit = [kept = parts.app.emit, also = o.also_emit](const port::EventMessage& m) {
        kept(m);
        also(m);
      };
    parts.recorder = std::make_shared<call::CallRecorder>(dir.path(), time, parts.app.log);
    auto stored = std::make_shared<Settings>();
    parts.settings.load = [stored] { return *stored; };
    parts.settings.save = [stored](const Settings& s) {
      *stored = s;
      return Status{};
    };
    if (o.audio) {
      parts.audio = call::host_call_audio_inputs(o.audio, parts.app.log);
    } else {
      parts.audio = no_call_audio();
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
    parts.wake_cloud_audio = [this, wake = o.wake_cloud_audio] {
      ++cloud_wakes;
      if (wake) wake();
    };
    if (o.voices) parts.voices = o.voices;
    if (o.assistant) parts.assistant = o.assistant;
    engine = std::make_shared<call::CallEngine>(std::move(parts));
  }
  ~CallRig() {
    test_thread.reset();  // the rest only waits for the call's tasks to end
    if (auto s = engine->slot().take()) s->capture_stop->store(true);
    pool.shutdown();
    engine.reset();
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

  // The service of a call a page starts as `id`: its start, features, the
  // lines, the heartbeat and the end are accepted.
  void serve_call(const std::string& id) {
    service.on("POST", "/api/interview/sessions",
               FakeReply::json(200, R"({"data":{"session_id":")" + id + R"(","stt_context":{}}})"));
    service.on("GET", "/api/desktop/features", FakeReply::json(200, R"({"data":{}})"));
    const std::string session = "/api/interview/sessions/" + id;
    service.on("POST", session + "/segments",
               FakeReply::json(200, R"({"data":{"speaker_names":{}}})"));
    service.on("POST", session + "/heartbeat", FakeReply::json(200, "{}"));
    service.on("POST", session + "/end", FakeReply::json(200, "{}"));
  }

  std::vector<nlohmann::json> segment_batches(const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& r : service.requests_to("/api/interview/sessions/" + id + "/segments"))
      out.push_back(nlohmann::json::parse(r.body)["segments"]);
    return out;
  }
};

// Both sides' real live channels over `live`, as a rig's channel body.
inline call::ChannelBody live_channels(std::shared_ptr<call::LiveChannelTasks> live) {
  return [live = std::move(live)](call::CallApp app, std::shared_ptr<call::CallSession> session,
                                  call::SpeakerSide side, call::AudioQueueReceiver queue) {
    live->run_transcription_channel(std::move(app), std::move(session), side, std::move(queue));
  };
}

}  // namespace tv::testing
