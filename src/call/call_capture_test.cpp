// The call's capture threads with scripted inputs and a clock the test
// moves: the silence warning, the slow loopback open, a missing microphone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>

#include "call/call_capture.h"
#include "call/call_ending.h"
#include "call/call_start.h"
#include "call/call_text.h"
#include "port/testing/fake_audio_input.h"
#include "support/temp_dir.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;

// What the threads emitted and logged, in order.
struct Journal {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_event;
  CallApp app(const Clock& clock) {
    CallApp a;
    a.clock = &clock;
    a.emit = [this](const port::EventMessage& m) {
      const std::string& e = m.event();
      const std::string& p = m.payload_json();
      if (e == "interview-level") return;
      std::lock_guard lock(mu);
      events.emplace_back(e, p);
      if (on_event) on_event(e + " " + p);
    };
    a.log = [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
    a.spawn = [](std::function<void()> t) { t(); };
    return a;
  }
  std::vector<std::pair<std::string, std::string>> events_copy() {
    std::lock_guard lock(mu);
    return events;
  }
  std::size_t count_lines(std::string_view l) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), l));
  }
};

// A manual clock that runs ten times faster than real time while it lives.
struct FastClock {
  ManualClock clock;
  std::jthread mover{[this](std::stop_token st) {
    while (!st.stop_requested()) {
      std::this_thread::sleep_for(1ms);
      clock.advance(10ms);
    }
  }};
};

std::string quoted(std::string_view s) { return json::Json(std::string(s)).dump(); }

class ScriptedSource : public SystemAudioSource {
 public:
  std::vector<float> drain() override { return std::vector<float>(1600, 0.25f); }
};

TEST(CallCapture, SilentMicrophoneIsReportedOnceAfterThirtyPasses) {
  ManualClock clock;
  Journal journal;
  std::atomic<int> received{0};
  std::atomic<int> received_at_warning{-1};
  journal.on_event = [&](const std::string& e) {
    if (e == "interview-error " + quoted(kMicrophoneSilent)) received_at_warning = received.load();
  };
  auto host = std::make_shared<port::FakeAudioHost>();
  auto [send, recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  CallCaptureContext ctx;
  ctx.mic_ready_sender = std::move(mic_send);
  ctx.app = journal.app(clock);
  ctx.start_instant = clock.now();
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(false);
  ctx.audio = std::move(send);
  ctx.sounds = std::make_shared<CallSoundTimes>();
  ctx.inputs.host = host;
  auto stop = ctx.capture_stop;
  std::jthread mic([c = std::move(ctx)]() mutable { run_call_mic_thread(std::move(c)); });
  ASSERT_EQ(mic_recv->recv(), true);

  // One pass: 100 ms of stereo 48 kHz, then the clock moves until the
  // thread has handed the pass's chunk over.
  auto pass = [&](float value) {
    host->deliver_f32(std::vector<float>(9600, value));
    for (;;) {
      clock.advance(100ms);
      auto chunk = recv.recv_until(real_clock().now() + 100ms, real_clock());
      if (chunk && !chunk->samples.empty()) break;
    }
    ++received;
  };
  for (int i = 0; i < 40; ++i) pass(0.0f);
  for (int i = 0; i < 3; ++i) pass(0.3f);
  for (int i = 0; i < 35; ++i) pass(-0.0f);
  stop->store(true);
  while (recv.recv_until(real_clock().now() + 20ms, real_clock())) {
  }
  clock.advance(200ms);
  mic.join();

  int warnings = 0;
  for (const auto& [e, p] : journal.events_copy())
    if (e == "interview-error") {
      ++warnings;
      EXPECT_EQ(p, quoted(kMicrophoneSilent));
    }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(received_at_warning.load(), 29) << "given in the 30th pass, before its chunk";
  EXPECT_EQ(
      journal.count_lines("[interview] mic gives pure silence (blocked, muted or not connected)"),
      1u);
  EXPECT_EQ(journal.count_lines("[interview] mic open (48000 Hz, 2 ch)"), 1u);
  EXPECT_EQ(std::string(kMicrophoneSilent).size(), 194u);
}

// Runs the system-audio thread with a microphone that opened and a
// loopback open taking `open_takes`; answers the status events.
std::vector<std::string> statuses_for_open(std::chrono::milliseconds open_takes) {
  FastClock fast;
  Journal journal;
  auto [send, recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  mic_send.send(true);
  CallCaptureContext ctx;
  ctx.mic_ready = mic_recv;
  ctx.app = journal.app(fast.clock);
  ctx.start_instant = fast.clock.now();
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = ctx.capture_stop;
  ctx.audio = std::move(send);
  ctx.sounds = std::make_shared<CallSoundTimes>();
  const Clock* clock = &fast.clock;
  ctx.inputs.open_system_audio = [clock,
                                  open_takes]() -> Result<std::unique_ptr<SystemAudioSource>> {
    clock->sleep_for(open_takes, {});
    return std::unique_ptr<SystemAudioSource>(new ScriptedSource);
  };
  std::jthread sys([c = std::move(ctx)]() mutable { run_call_system_audio_thread(std::move(c)); });
  auto chunk = recv.recv();  // capturing
  EXPECT_TRUE(chunk);
  std::this_thread::sleep_for(100ms);  // 1 s of clock time: a late waiter would have spoken
  stop->store(true);
  sys.join();
  std::vector<std::string> out;
  for (const auto& [e, p] : journal.events_copy())
    if (e == "interview-status") out.push_back(json::Json::parse(p).get<std::string>());
  return out;
}

TEST(CallCapture, SlowLoopbackOpenSaysWaitingThenListening) {
  EXPECT_EQ(statuses_for_open(1000ms),
            (std::vector<std::string>{"waiting-for-permission", "listening"}));
  EXPECT_EQ(statuses_for_open(200ms), (std::vector<std::string>{"listening"}));
}

TEST(CallCapture, NoMicrophoneAndTheCallGoesOnWithSystemAudio) {
  FastClock fast;
  Journal journal;
  port::FakeAudioHost::Script script;
  script.has_device = false;
  auto host = std::make_shared<port::FakeAudioHost>(script);
  auto [you_send, you_recv] = make_call_audio_queue();
  auto [them_send, them_recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sounds = std::make_shared<CallSoundTimes>();
  CallAudioInputs inputs;
  inputs.host = host;
  inputs.open_system_audio = []() -> Result<std::unique_ptr<SystemAudioSource>> {
    return std::unique_ptr<SystemAudioSource>(new ScriptedSource);
  };
  const CallApp app = journal.app(fast.clock);
  CallCaptureContext mic_ctx{std::move(mic_send), nullptr, app,     fast.clock.now(), stop,
                             std::move(you_send), nullptr, nullptr, sounds,           inputs};
  CallCaptureContext sys_ctx{MicReadySender(),     mic_recv, app,     fast.clock.now(), stop,
                             std::move(them_send), nullptr,  nullptr, sounds,           inputs};
  std::jthread mic([c = std::move(mic_ctx)]() mutable { run_call_mic_thread(std::move(c)); });
  std::jthread sys(
      [c = std::move(sys_ctx)]() mutable { run_call_system_audio_thread(std::move(c)); });
  mic.join();
  EXPECT_FALSE(you_recv.recv()) << "the microphone side's queue closes";
  for (int i = 0; i < 3; ++i) {
    auto chunk = them_recv.recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples.size(), 1600u);
  }
  stop->store(true);
  sys.join();
  const auto events = journal.events_copy();
  // The microphone thread sends its verdict before it emits the error, so
  // the system side's "listening" may come out before or after it.
  ASSERT_GE(events.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> first_two(events.begin(),
                                                                   events.begin() + 2);
  EXPECT_THAT(first_two,
              ::testing::UnorderedElementsAre(
                  std::pair<std::string, std::string>{"interview-error", quoted(kNoMicrophone)},
                  std::pair<std::string, std::string>{"interview-status", quoted("listening")}));
  EXPECT_EQ(journal.count_lines("[interview] mic failed; listening to system audio only"), 1u);
  EXPECT_NE(sounds->them.load(), 0u);
}

TEST(CallCapture, StopAlreadyRaisedWhenTheMicrophoneOpens) {
  ManualClock clock;
  Journal journal;
  auto [send, recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  CallCaptureContext ctx;
  ctx.mic_ready_sender = std::move(mic_send);
  ctx.app = journal.app(clock);
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(true);
  ctx.audio = std::move(send);
  ctx.sounds = std::make_shared<CallSoundTimes>();
  ctx.inputs.host = std::make_shared<port::FakeAudioHost>();
  run_call_mic_thread(std::move(ctx));
  EXPECT_EQ(mic_recv->recv(), true);
  EXPECT_FALSE(recv.try_recv());
  EXPECT_EQ(journal.count_lines("[interview] mic open (48000 Hz, 2 ch)"), 1u);
  EXPECT_EQ(journal.count_lines("[interview] mic stopped after 0.0s (peak 0.0000)"), 1u);
}

TEST(CallCapture, FirstChunkPositionFromTheClock) {
  EXPECT_EQ(first_chunk_position(2500ms, 1600), 38400u);
  EXPECT_EQ(first_chunk_position(50ms, 1600), 0u);
  EXPECT_EQ(first_chunk_position(-5ms, 1600), 0u);
}

// ---- The start of a call ----

struct RecordingShell : CallShell {
  std::mutex mu;
  std::vector<std::string> calls;
  void note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  void set_answer_keys(bool on) override { note(on ? "keys on" : "keys off"); }
  void lock_ghost_mode_for_call() override { note("ghost"); }
  void hide_dashboard() override { note("hide dashboard"); }
  void undock_island() override { note("undock"); }
  void refresh_float_visibility() override { note("float"); }
  void show_island() override { note("island"); }
};

struct CountingTasks : CallTasks {
  std::atomic<int> stops{0};
  std::string reason;
  void run_transcription_channel(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                                 AudioQueueReceiver audio) override {
    while (audio.recv()) {
    }
  }
  void run_heartbeat(std::shared_ptr<CallSession>) override {}
  void run_line_sender(std::shared_ptr<CallSession> s) override { s->line_sender_running = false; }
  void stop_call_session(CallApp, CallStopRequest r) override {
    reason = r.reason.value_or("");
    ++stops;
  }
};

struct StartRig {
  ManualClock clock;
  Journal journal;
  testing::TempDir dir;
  Settings stored;
  int saves = 0;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<CountingTasks> tasks = std::make_shared<CountingTasks>();
  std::unique_ptr<CallEngine> engine;
  StartRig() {
    CallEngine::Parts parts;
    parts.app = journal.app(clock);
    parts.recorder = std::make_shared<CallRecorder>(dir.path(), clock, parts.app.log);
    parts.settings.load = [this] { return stored; };
    parts.settings.save = [this](const Settings& s) {
      stored = s;
      if (is_call_mode(s.agent_mode)) stored.last_call_mode = s.agent_mode;
      ++saves;
      return Status{};
    };
    parts.shell = shell;
    parts.tasks = tasks;
    port::FakeAudioHost::Script script;
    script.has_device = false;
    parts.audio.host = std::make_shared<port::FakeAudioHost>(script);
    parts.audio.open_system_audio = []() -> Result<std::unique_ptr<SystemAudioSource>> {
      return err("no sound output device");
    };
    engine = std::make_unique<CallEngine>(std::move(parts));
  }
  void stop() {
    if (auto s = engine->slot().take()) s->capture_stop->store(true);
  }
};

TEST(CallStart, RejoinRecordsIntoTheNextFreePartFolder) {
  StartRig rig;
  std::filesystem::create_directories(rig.dir.path() / "S");
  std::filesystem::create_directories(rig.dir.path() / "S-2");
  CallStartInfo info{"S", "coding", 125s, json::Json::object(), 1, 3, true, false};
  EXPECT_EQ(
      rig.engine->begin_call_session(std::move(info), "https://api", SecretText("t"), nullptr),
      "S");
  auto s = rig.engine->current_call_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->recording_id, "S-3");
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "S-3" / "meta.json"));
  EXPECT_EQ(s->speaker_part, 1u);
  EXPECT_EQ(rig.engine->slot().live_recording()->recording_id, "S-3");

  std::vector<std::string> order;
  for (const auto& [e, p] : rig.journal.events_copy())
    if (e == "interview-rejoined" || e == "interview-started") order.push_back(e + " " + p);
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"(interview-rejoined {"id":"S","mode":"coding","elapsed_secs":125})",
                       R"(interview-started "S")"}));
  EXPECT_EQ(rig.stored.agent_mode, "coding");
  EXPECT_EQ(rig.shell->calls, (std::vector<std::string>{"keys on", "float", "island", "ghost",
                                                        "hide dashboard", "undock"}));
  rig.stop();
}

TEST(CallStart, SalesCallSavesMeetingAndLeavesTheWindowsAlone) {
  StartRig rig;
  rig.stored.agent_mode = "general";
  CallStartInfo info{"new1", "sales", 0s, nullptr, 0, 0, false, true};
  rig.engine->begin_call_session(std::move(info), "https://api", SecretText("t"), nullptr);
  EXPECT_EQ(rig.stored.agent_mode, "meeting");
  EXPECT_EQ(rig.saves, 1);
  bool changed = false, rejoined = false;
  for (const auto& [e, p] : rig.journal.events_copy()) {
    if (e == "agent-mode-changed") changed = p == R"("meeting")";
    if (e == "interview-rejoined") rejoined = true;
  }
  EXPECT_TRUE(changed);
  EXPECT_FALSE(rejoined);
  EXPECT_EQ(rig.shell->calls, (std::vector<std::string>{"float", "island"}));
  EXPECT_EQ(rig.journal.count_lines("[voice] off: model not found"), 1u);
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "new1" / "meta.json"));
  rig.stop();

  // The same mode again with last_call_mode in line: nothing is written.
  rig.engine->begin_call_session({"new2", "meeting", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  EXPECT_EQ(rig.saves, 1);
  rig.stop();
}

TEST(CallStart, SessionIdThatBreaksTheIdRuleGetsNoFolder) {
  StartRig rig;
  rig.engine->begin_call_session({"../x", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->recording);
  EXPECT_TRUE(std::filesystem::is_empty(rig.dir.path()));
  rig.stop();
}

TEST(CallEnd, FourThreadsEndTheCallOnce) {
  StartRig rig;
  rig.engine->begin_call_session({"e1", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  std::latch go(4);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      end_call(*s, i % 2 ? EndReason::SignedOut : EndReason::SessionGone);
    });
  threads.clear();
  EXPECT_EQ(rig.tasks->stops.load(), 1);
  const std::string reason(end_reason_text(*s->end_reason.copy()));
  EXPECT_EQ(rig.tasks->reason, "ended by the app: " + reason);
  EXPECT_EQ(rig.journal.count_lines("[interview] ending the call: " + reason), 1u);
  int stopping = 0;
  for (const auto& [e, p] : rig.journal.events_copy())
    if (e == "interview-stopping") ++stopping;
  EXPECT_EQ(stopping, 1);
  // Once the stop has begun, nothing more.
  s->capture_stop->store(true);
  s->end_reason.with([](auto& r) { r.reset(); });
  end_call(*s, EndReason::SignedOut);
  EXPECT_EQ(rig.tasks->stops.load(), 1);
  rig.stop();
}

TEST(CallEnd, StoppingListAndSavedAudioMarks) {
  StoppingCalls list;
  {
    auto a = list.mark("Abc");
    { auto b = list.mark("Abc"); }
    EXPECT_TRUE(list.is_stopping("Abc"));
    EXPECT_FALSE(list.is_stopping("abc"));
  }
  EXPECT_FALSE(list.is_stopping("Abc"));

  StartRig rig;
  rig.engine->begin_call_session({"m1", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  mark_for_saved_audio_transcript(*s, "lines-refused");
  mark_for_saved_audio_transcript(*s, "not-saved");
  EXPECT_EQ(s->recording->recovery_reason(), "lines-refused");
  EXPECT_EQ(rig.journal.count_lines(
                "[interview] call marked for a transcript from the saved audio: lines-refused"),
            1u);
  rig.stop();
}

TEST(CallEnd, DiscardedShortCallIsDeletedAndStillAnnounced) {
  StartRig rig;
  rig.engine->begin_call_session({"d1", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  rig.stop();
  int wakes = 0;
  finish_call_audio(s->app, s->recording, true, rig.dir.path(), [&] { ++wakes; });
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "d1"));
  EXPECT_EQ(rig.journal.events_copy().back(),
            (std::pair<std::string, std::string>{"recording-ready", R"("d1")"}));
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace tv::call
