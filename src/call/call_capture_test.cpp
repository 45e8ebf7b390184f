// The call's capture threads with scripted devices on virtual time: the
// silence warning, the slow loopback open, a missing microphone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>

#include "call/call_capture.h"
#include "call/call_ending.h"
#include "call/call_start.h"
#include "call/call_text.h"
#include "call/recording_join.h"
#include "port/testing/fake_audio_input.h"
#include "runtime/threads.h"
#include "support/call_audio.h"
#include "support/call_parts.h"
#include "support/event_journal.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::call {
namespace {

using namespace std::chrono_literals;

using testing::EventJournal;

// Event payloads are held in the journal as JSON text, so a plain string has to be dumped with its
// quotes and escapes before it can be compared with one.
std::string quoted(std::string_view s) { return json::Json(std::string(s)).dump(); }

// Starts `fn` on a thread of the clock's group: virtual time waits for it,
// and for the threads and capture rings it starts, while they work.
template <class F>
std::jthread spawn_in(ManualClock& clock, F fn) {
  // Held until the thread has been started, so the spawn happens while the caller belongs to the
  // clock's group; the caller's own membership ends on return.
  ActivityGroup::Member member(&clock.group());
  // The lambda is mutable because `fn` may move its captured context out when it runs, so it is
  // good for one run. The stop token is ignored: a test has to raise `capture_stop` itself before
  // it joins, as the jthread's own stop request doesn't reach the side thread.
  return spawn_named("test-side", [fn = std::move(fn)](std::stop_token) mutable { fn(); });
}

// Takes chunks off a side's queue until it closes, on a thread of its own.
struct Drain {
  std::mutex mu;
  std::vector<CallAudioChunk> chunks;
  // Declared last on purpose: `mu` and `chunks` exist before the thread starts using them, and the
  // thread is joined before they are destroyed.
  std::jthread thread;
  // `recv` is kept by reference, so the receiver must outlive this object.
  explicit Drain(AudioQueueReceiver& recv)
      : thread([this, &recv] {
          // The 60 s count anew for each chunk and on the real clock, so taking chunks neither
          // needs nor moves virtual time. An empty answer ends the loop.
          while (auto c = recv.recv_until(real_clock().now() + 60s, real_clock())) {
            std::lock_guard lock(mu);
            chunks.push_back(std::move(*c));
          }
        }) {}
  std::size_t count() {
    std::lock_guard lock(mu);
    return chunks.size();
  }
};

// Waits (real time, bounded) for what threads outside the test's control
// do; the clock stays where it is.
bool within(const std::function<bool()>& done) {
  return testing::wait_until(done, std::chrono::milliseconds(30s), 2ms);
}

// Two silent runs, both longer than the 30 chunks that trigger the warning, with sound between
// them: the first must be reported, the second must not be reported again.
TEST(CallCapture, SilentMicrophoneIsReportedOnceAfterThirtyChunks) {
  ManualClock clock;
  EventJournal journal;
  // Starts at -1 so that a warning that did not come can be told from one given before the first
  // level (0).
  std::atomic<long> levels_at_warning{-1};
  journal.on_event([&](const std::string& e) {
    // The level count is taken inside the event callback, at the moment of the warning; read later
    // it would include the levels of the chunks that followed.
    if (e == "interview-error " + quoted(kMicrophoneSilent))
      levels_at_warning = static_cast<long>(journal.level_events());
  });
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
  // Copied out before `ctx` is moved into the thread's lambda; afterwards this is the test's only
  // way to stop the capture.
  auto stop = ctx.capture_stop;
  std::atomic<bool> ended{false};
  auto mic = spawn_in(clock, [&, c = std::move(ctx)]() mutable {
    run_call_mic_thread(std::move(c));
    ended = true;
  });
  // Deliveries make sense only once the stream is open, so the test waits for the thread's
  // verdict. Comparing with `true` fails both on a failed open and on no answer at all.
  ASSERT_EQ(mic_recv->recv_until(real_clock().now() + 30s, {}, real_clock()), true);
  Drain drain(recv);

  // 100 ms of stereo 48 kHz at a time; the ring counts as work until its
  // capture thread is through with it, so the group is idle once every
  // delivery made its chunks.
  auto deliver = [&](int n, float value) {
    for (int i = 0; i < n; ++i) {
      host->deliver_f32(std::vector<float>(9600, value));
      ASSERT_TRUE(clock.wait_idle());
    }
  };
  // 40 silent deliveries pass the limit of 30, three at 0.3 break the run, and 35 of negative
  // zero, which compares equal to zero, make a second run above the limit.
  deliver(40, 0.0f);
  deliver(3, 0.3f);
  deliver(35, -0.0f);
  // Checked again here because a failed ASSERT inside `deliver` returns only from that lambda and
  // not from the test.
  ASSERT_TRUE(clock.wait_idle());
  // 78 deliveries less the resampler's delay: 77 whole chunks of 1600.
  EXPECT_EQ(journal.level_events(), 77u);
  stop->store(true);
  // The side thread looks at the stop flag once per `kCapturePass`, so virtual time is run on
  // until it has returned; only then is the join sure to be short.
  ASSERT_TRUE(clock.run_until([&] { return ended.load(); }));
  mic.join();
  // The chunks reach the drain's thread in real time, so their number may lag behind the levels
  // already counted.
  ASSERT_TRUE(within([&] { return drain.count() == 77; }));
  drain.thread.join();  // the queue closed with the thread
  for (const auto& c : drain.chunks) EXPECT_EQ(c.samples.size(), kChunkSamples);
  // 1600 samples at 16 kHz are 100 ms, so neighbouring chunks without a gap differ by exactly
  // that.
  EXPECT_EQ(drain.chunks.at(1).ms - drain.chunks.at(0).ms, 100u) << "chunks follow on";

  int warnings = 0;
  for (const auto& [e, p] : journal.events())
    if (e == "interview-error") {
      ++warnings;
      EXPECT_EQ(p, quoted(kMicrophoneSilent));
    }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(levels_at_warning.load(), 29) << "given with the 30th chunk, before its level";
  EXPECT_EQ(
      journal.count_lines("[interview] mic gives pure silence (blocked, muted or not connected)"),
      1u);
  EXPECT_EQ(journal.count_lines("[interview] mic open (48000 Hz, 2 ch)"), 1u);
  // Names this system's own place for it: there is no per-app microphone
  // permission to point at here.
  EXPECT_EQ(
      kMicrophoneSilent,
      "Your microphone is giving Talvoruna only silence, so your side isn't heard. Check it's "
      "plugged in and not muted in your system's sound settings.");
}

// Runs the system-audio thread with a microphone that opened and a
// loopback open taking `open_takes` on virtual time; answers the status
// events.
std::vector<std::string> statuses_for_open(std::chrono::milliseconds open_takes) {
  ManualClock clock;
  EventJournal journal;
  auto host = std::make_shared<port::FakeAudioHost>();
  auto [send, recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  // The verdict is queued before the system-audio thread starts, so the 3 s wait for the
  // microphone plays no part and only the loopback's opening time is measured.
  mic_send.send(true);
  CallCaptureContext ctx;
  ctx.mic_ready = mic_recv;
  ctx.app = journal.app(clock);
  ctx.start_instant = clock.now();
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = ctx.capture_stop;
  ctx.audio = std::move(send);
  ctx.sounds = std::make_shared<CallSoundTimes>();
  const OpenSystemAudio open =
      host_call_audio_inputs(host, journal.app(clock).log).open_system_audio;
  // Wraps the host's real opener and sleeps first on the clock it is given. With 1000 ms the
  // waiter's 700 ms pass during the open; with 200 ms the open is done before them.
  ctx.inputs.open_system_audio = [open, open_takes](MonoSink sink, const Clock& c) {
    c.sleep_until(c.now() + open_takes, {});
    return open(std::move(sink), c);
  };
  std::atomic<bool> ended{false};
  auto sys = spawn_in(clock, [&, c = std::move(ctx)]() mutable {
    run_call_system_audio_thread(std::move(c));
    ended = true;
  });
  // Moves virtual time through the simulated opening time until the fake host has a live loopback
  // to deliver to.
  EXPECT_TRUE(clock.run_until([&] { return host->loopback_live(); }));
  // Two deliveries for one chunk: the resampler holds a little back, so the first 100 ms alone
  // give fewer than 1600 samples.
  for (int i = 0; i < 2; ++i) host->deliver_loopback_f32(std::vector<float>(9600, 0.25f));
  EXPECT_TRUE(recv.recv_until(real_clock().now() + 30s, real_clock())) << "capturing";
  // Runs well past the 700 ms mark. After a 200 ms open, a waiter that had not been called off
  // would add its status here and spoil the expected list.
  EXPECT_TRUE(clock.run_for(1s)) << "a late waiter would have spoken";
  stop->store(true);
  EXPECT_TRUE(clock.run_until([&] { return ended.load(); }));
  sys.join();
  std::vector<std::string> out;
  for (const auto& p : journal.events_named("interview-status"))
    out.push_back(json::Json::parse(p).get<std::string>());
  return out;
}

TEST(CallCapture, SlowLoopbackOpenSaysWaitingThenListening) {
  EXPECT_EQ(statuses_for_open(1000ms),
            (std::vector<std::string>{"waiting-for-permission", "listening"}));
  EXPECT_EQ(statuses_for_open(200ms), (std::vector<std::string>{"listening"}));
  // One millisecond under `kPermissionWait`, to pin down the limit from below.
  EXPECT_EQ(statuses_for_open(699ms), (std::vector<std::string>{"listening"}));
}

TEST(CallCapture, NoMicrophoneAndTheCallGoesOnWithSystemAudio) {
  ManualClock clock;
  EventJournal journal;
  port::FakeAudioHost::Script script;
  // Only the microphone is taken away; the same host still serves the loopback, which is what lets
  // the call go on.
  script.has_device = false;
  auto host = std::make_shared<port::FakeAudioHost>(script);
  auto [you_send, you_recv] = make_call_audio_queue();
  auto [them_send, them_recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sounds = std::make_shared<CallSoundTimes>();
  const CallApp app = journal.app(clock);
  const CallAudioInputs inputs = host_call_audio_inputs(host, app.log);
  // The initialisers follow the field order of the struct. The microphone side holds the sending
  // end of the verdict and the other side the receiving end, while both share the stop flag, the
  // sound times and the same start instant. The null pointers are the recording and the voice, so
  // neither side writes a track.
  CallCaptureContext mic_ctx{std::move(mic_send), nullptr, app,     clock.now(), stop,
                             std::move(you_send), nullptr, nullptr, sounds,      inputs};
  CallCaptureContext sys_ctx{MicReadySender(),     mic_recv, app,     clock.now(), stop,
                             std::move(them_send), nullptr,  nullptr, sounds,      inputs};
  std::atomic<bool> ended{false};
  auto mic =
      spawn_in(clock, [c = std::move(mic_ctx)]() mutable { run_call_mic_thread(std::move(c)); });
  auto sys = spawn_in(clock, [&, c = std::move(sys_ctx)]() mutable {
    run_call_system_audio_thread(std::move(c));
    ended = true;
  });
  // No stop is raised for this side: without a device its thread returns by itself, and its
  // context, with the queue's sender, goes with it.
  mic.join();
  EXPECT_FALSE(you_recv.recv_until(real_clock().now() + 30s, real_clock()))
      << "the microphone side's queue closes";
  // Virtual time is not moved here. The microphone's failed verdict has to release the loopback,
  // not the 3 s limit running out.
  ASSERT_TRUE(within([&] { return host->loopback_live(); }));
  // Four deliveries for the three chunks read below, since the resampler's delay keeps the last
  // one from being whole.
  for (int i = 0; i < 4; ++i) host->deliver_loopback_f32(std::vector<float>(9600, 0.25f));
  for (int i = 0; i < 3; ++i) {
    auto chunk = them_recv.recv_until(real_clock().now() + 30s, real_clock());
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples.size(), 1600u);
  }
  stop->store(true);
  ASSERT_TRUE(clock.run_until([&] { return ended.load(); }));
  sys.join();
  const auto events = journal.events();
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

// The open must be seen through even when the call is already stopping: the verdict is still sent,
// so the other side isn't left waiting, and both log lines are written, but no chunk is queued.
TEST(CallCapture, StopAlreadyRaisedWhenTheMicrophoneOpens) {
  ManualClock clock;
  EventJournal journal;
  auto [send, recv] = make_call_audio_queue();
  auto [mic_send, mic_recv] = make_mic_ready();
  CallCaptureContext ctx;
  ctx.mic_ready_sender = std::move(mic_send);
  ctx.app = journal.app(clock);
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(true);
  ctx.audio = std::move(send);
  ctx.sounds = std::make_shared<CallSoundTimes>();
  ctx.inputs.host = std::make_shared<port::FakeAudioHost>();
  // Called straight on the test's thread. With the stop flag already up it returns without virtual
  // time having to move.
  run_call_mic_thread(std::move(ctx));
  EXPECT_EQ(mic_recv->try_recv(), true);
  EXPECT_FALSE(recv.try_recv());
  EXPECT_EQ(journal.count_lines("[interview] mic open (48000 Hz, 2 ch)"), 1u);
  EXPECT_EQ(journal.count_lines("[interview] mic stopped after 0.0s (peak 0.0000)"), 1u);
}

TEST(CallCapture, FirstChunkPositionFromTheClock) {
  // 2500 ms are 40000 samples at 16 kHz, less the chunk's own 1600. The elapsed time is taken at
  // the chunk's end, the position at its start.
  EXPECT_EQ(first_chunk_position(2500ms, 1600), 38400u);
  // 50 ms are 800 samples, fewer than the chunk's 1600; the difference would be negative and must
  // become 0 rather than wrap round in the unsigned result.
  EXPECT_EQ(first_chunk_position(50ms, 1600), 0u);
  EXPECT_EQ(first_chunk_position(-5ms, 1600), 0u);
}

// ---- The start of a call ----

struct RecordingShell : CallShell {
  // Guards `calls` in `note`, so notes from different threads stay whole and in the order they
  // came.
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
  // Takes and discards chunks until the queue closes, so audio doesn't pile up, and this ends when
  // the capture side drops its sender.
  void run_transcription_channel(CallApp, std::shared_ptr<CallSession>, SpeakerSide,
                                 AudioQueueReceiver audio) override {
    while (audio.recv()) {
    }
  }
  void run_heartbeat(std::shared_ptr<CallSession>) override {}
  // Clears the flag at once, as nothing goes on sending; the session would otherwise still count
  // its line sender as running.
  void run_line_sender(std::shared_ptr<CallSession> s) override { s->line_sender_running = false; }
  void stop_call_session(CallApp, CallStopRequest r) override {
    reason = r.reason.value_or("");
    ++stops;
  }
};

struct StartRig {
  ManualClock clock;
  EventJournal journal;
  testing::TempDir dir;
  Settings stored;
  int saves = 0;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<CountingTasks> tasks = std::make_shared<CountingTasks>();
  // Declared last so that it is destroyed first: the settings callbacks hold `this` and use
  // `stored` and `saves`, and the engine's parts also use the clock, the journal and the folder.
  std::unique_ptr<CallEngine> engine;
  StartRig() {
    CallEngine::Parts parts = testing::call_parts_with_stand_ins();
    parts.app = journal.app(clock);
    parts.recorder = std::make_shared<CallRecorder>(dir.path(), clock, parts.app.log);
    parts.settings.load = [this] { return stored; };
    // Keeps `last_call_mode` in step with a saved call mode. A later call in the same mode then
    // finds both settings in line and has nothing to write, which the save count checks.
    parts.settings.save = [this](const Settings& s) {
      stored = s;
      if (is_call_mode(s.agent_mode)) stored.last_call_mode = s.agent_mode;
      ++saves;
      return Status{};
    };
    parts.shell = shell;
    parts.tasks = tasks;
    parts.audio = testing::no_call_audio("no sound output device");
    engine = std::make_unique<CallEngine>(std::move(parts));
  }
  void stop() {
    // Taking the session empties the slot, so a test can begin another call on the same rig. With
    // no session in the slot this does nothing.
    if (auto s = engine->slot().take()) s->capture_stop->store(true);
  }
};

TEST(CallStart, RejoinRecordsIntoTheNextFreePartFolder) {
  StartRig rig;
  // `S` and `S-2` are both taken, so the rejoined call must record into `S-3`. The session keeps
  // its id `S`: that is what the call returns and what the events carry; only `recording_id` has
  // the suffix.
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

  // Other events are left out, so the list checks just that the pages hear of the rejoin, with its
  // 125 s, before they hear of the start.
  std::vector<std::string> order;
  for (const auto& [e, p] : rig.journal.events())
    if (e == "interview-rejoined" || e == "interview-started") order.push_back(e + " " + p);
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"(interview-rejoined {"id":"S","mode":"coding","elapsed_secs":125})",
                       R"(interview-started "S")"}));
  EXPECT_EQ(rig.stored.agent_mode, "coding");
  // A coding call takes all six steps, and their order is checked too; the sales call below takes
  // only `float` and `island`.
  EXPECT_EQ(rig.shell->calls, (std::vector<std::string>{"keys on", "float", "island", "ghost",
                                                        "hide dashboard", "undock"}));
  rig.stop();
}

TEST(CallStart, SalesCallSavesMeetingAndLeavesTheWindowsAlone) {
  StartRig rig;
  rig.stored.agent_mode = "general";
  CallStartInfo info{"new1", "sales", 0s, nullptr, 0, 0, false, true};
  rig.engine->begin_call_session(std::move(info), "https://api", SecretText("t"), nullptr);
  // The mode `sales` is stored as `meeting`, so the event for the pages must name `meeting` as
  // well.
  EXPECT_EQ(rig.stored.agent_mode, "meeting");
  EXPECT_EQ(rig.saves, 1);
  bool changed = false, rejoined = false;
  for (const auto& [e, p] : rig.journal.events()) {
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
  // Still the one save of the first call: `agent_mode` and `last_call_mode` both already hold
  // `meeting`.
  EXPECT_EQ(rig.saves, 1);
  rig.stop();
}

TEST(CallStart, SessionIdThatBreaksTheIdRuleGetsNoFolder) {
  StartRig rig;
  // Joined to the recordings folder, `../x` would lead out of it. The call must start all the
  // same, with a session but a null `recording`.
  rig.engine->begin_call_session({"../x", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->recording);
  EXPECT_TRUE(std::filesystem::is_empty(rig.dir.path()));
  rig.stop();
}

// Whichever thread comes first sets the reason. The others must not start a second stop, log line
// or event, although half of them bring a different reason.
TEST(CallEnd, FourThreadsEndTheCallOnce) {
  StartRig rig;
  rig.engine->begin_call_session({"e1", "coding", 0s, nullptr, 0, 0, false, false}, "",
                                 SecretText(""), nullptr);
  auto s = rig.engine->current_call_session();
  std::latch go(4);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // The latch holds each thread until all four have arrived, so the calls to `end_call` fall
      // as close together as possible.
      go.arrive_and_wait();
      end_call(*s, i % 2 ? EndReason::SignedOut : EndReason::SessionGone);
    });
  // Destroying the jthreads joins them, so the counts below are final and `s` is no longer in use
  // elsewhere.
  threads.clear();
  EXPECT_EQ(rig.tasks->stops.load(), 1);
  // Which reason wins is up to the scheduler, so the expected texts are built from the one the
  // session kept.
  const std::string reason(end_reason_text(*s->end_reason.copy()));
  EXPECT_EQ(rig.tasks->reason, "ended by the app: " + reason);
  EXPECT_EQ(rig.journal.count_lines("[interview] ending the call: " + reason), 1u);
  int stopping = 0;
  for (const auto& [e, p] : rig.journal.events())
    if (e == "interview-stopping") ++stopping;
  EXPECT_EQ(stopping, 1);
  // Once the stop has begun, nothing more.
  s->capture_stop->store(true);
  // The kept reason alone would turn the next call away. Clearing it leaves the raised
  // `capture_stop` as the only thing that can, and that is what is tested.
  s->end_reason.with([](auto& r) { r.reset(); });
  end_call(*s, EndReason::SignedOut);
  EXPECT_EQ(rig.tasks->stops.load(), 1);
  rig.stop();
}

TEST(CallEnd, StoppingListAndSavedAudioMarks) {
  StoppingCalls list;
  {
    // The same id is marked twice. When the inner mark ends, the outer one must still hold, so
    // marks have to be counted rather than simply erased; ids are compared with their case.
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
  // The first reason stays: this second one neither replaces it nor, as the log count shows,
  // writes the line again.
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
  // This pointer keeps the session and its recording usable after `rig.stop()` has taken the
  // session out of the slot.
  auto s = rig.engine->current_call_session();
  rig.stop();
  int wakes = 0;
  finish_call_audio(s->app, s->recording, true, rig.dir.path(), [&] { ++wakes; });
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "d1"));
  // `recording-ready` comes last even though the folder is gone, so a page waiting for it isn't
  // left hanging. The wake callback is not run, as there is no audio left to work on.
  EXPECT_EQ(rig.journal.events().back(),
            (std::pair<std::string, std::string>{"recording-ready", R"("d1")"}));
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace tv::call

namespace tv::call {
namespace {

// One side's stages after a gap (the sound server was away): the track
// holds silence for the gap's length, so it stays on the call's timeline,
// while the transcription gets only real audio (with its time past the
// gap). A queue that closes ends only the transcription's share: the track
// goes on, and the capture's end fills the track up to that moment.
TEST(CallCapture, AGapIsSilenceOnTheTrackAndAClosedQueueEndsOnlyTheTranscription) {
  ManualClock clock;
  EventJournal journal;
  testing::TempDir dir;
  CallRecorder recorder(dir / "recordings", clock, journal.log());
  const SteadyTime start = clock.now();
  auto recording = recorder.start("gaps", "meeting", start);
  ASSERT_NE(recording, nullptr);
  auto [send, recv] = make_call_audio_queue();
  CallCaptureContext ctx;
  ctx.app = journal.app(clock);
  ctx.start_instant = start;
  ctx.capture_stop = std::make_shared<std::atomic<bool>>(false);
  ctx.audio = std::move(send);
  ctx.recording = recording;
  ctx.sounds = std::make_shared<CallSoundTimes>();
  // Driven directly from the test's thread, without a device or capture thread, so each buffer's
  // time is exactly the one passed in. It keeps a reference to `ctx`, which is why `ctx` is
  // declared first.
  CallSidePipeline pipeline(ctx, SpeakerSide::You);
  const std::vector<float> chunk(kChunkSamples, 0.5f);
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };

  // A buffer's time is that of its end: 100 ms less the chunk's 1600 samples gives position 0.
  pipeline.on_buffer(chunk, chunk, at(100));
  pipeline.on_buffer(chunk, chunk, at(200));
  // Two chunks have brought the track to 200 ms, so 1000 ms, or 16000 samples, of silence are
  // added. The next chunk, ending at 1300 ms, then starts at 1200 ms.
  pipeline.on_buffer({}, {}, at(1200));  // back after a second away
  pipeline.on_buffer(chunk, chunk, at(1300));
  std::vector<std::uint64_t> sent;
  while (auto c = recv.try_recv()) sent.push_back(c->ms);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 100, 1200}));
  EXPECT_EQ(journal.count_lines("[interview] mic: 1.00s without audio kept as silence"), 1u);

  // Assigning an empty receiver drops the old one and so closes the queue. The next chunk finds
  // that out when it is handed over; the one after it shows that the log line is written only
  // once.
  recv = AudioQueueReceiver();  // the transcription has stopped taking audio
  pipeline.on_buffer(chunk, chunk, at(1400));
  pipeline.on_buffer(chunk, chunk, at(1500));
  EXPECT_EQ(journal.count_lines(
                "[interview] mic: the transcription takes no more audio; still recording"),
            1u);
  // The audio ends at 1500 ms, so 500 ms, or 8000 samples, of silence bring the track to 2000 ms.
  pipeline.finish(at(2000));
  // Read before the pointers are dropped, since the folder's path is needed afterwards.
  const auto folder = recording->folder();
  // Both references have to go before the file is read: the tracks close with the last owner of
  // the recording.
  recording.reset();
  ctx.recording.reset();  // the tracks close without a join

  EXPECT_EQ(track_length_samples(folder / "you.wav"), 32000u) << "two seconds, the call's";
  const std::string bytes = testing::read_text(folder / "you.wav");
  // Reads sample `i` as 16-bit little-endian after the 44-byte WAV header. The casts to unsigned
  // bytes keep a negative `char` from spoiling the upper bits.
  const auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + 2 * i]) |
                                     (static_cast<std::uint8_t>(bytes[45 + 2 * i]) << 8));
  };
  // The borders in samples at 16 per ms: audio up to 3200, the gap up to 19200, audio up to 24000
  // (1500 ms), then silence up to 32000. Each check sits right at a border, so a shift of one
  // sample there can show.
  EXPECT_NE(sample(3199), 0) << "the audio before the gap";
  EXPECT_EQ(sample(3200), 0) << "the gap";
  EXPECT_EQ(sample(19199), 0) << "the gap";
  EXPECT_NE(sample(19200), 0) << "the audio after it, in its place";
  EXPECT_NE(sample(23999), 0) << "recorded after the queue closed";
  EXPECT_EQ(sample(31999), 0) << "filled to the end of the capture";
}

}  // namespace
}  // namespace tv::call
