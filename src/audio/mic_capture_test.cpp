/*
 * Drives the capture from start to stop through a fake input host and checks the counts, packets,
 * events, log lines and journal files it leaves. The fixture hands buffers to the host on the
 * test's own thread, waits until the capture thread has run them through the pipeline, and then
 * reads the session under its lock. Recording time comes from a manual clock that moves only when
 * a test moves it, so levels and durations are exact; the tests of the journal file and of a stuck
 * device wait in real time. A start has to come before a delivery or a look into the session, and
 * a stop empties the session again.
 */
#include "audio/mic_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/app_log.h"
#include "port/page_bridge.h"
#include "port/testing/fake_audio_input.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

using port::FakeAudioHost;
using port::InputConfig;
using port::SampleFormat;
using std::chrono::milliseconds;

struct Event {
  std::string target, name, payload;
};

// Keeps the page events so that tests can count them and read their payloads. Events can come from
// the capture thread while the test thread reads, so both sides take the mutex.
class RecordedEvents : public port::PageEvents {
 public:
  // A broadcast is stored under the target "*", which sets it apart from an event sent to one
  // window.
  void emit_all(const port::EventMessage& m) override { add({"*", m.event(), m.payload_json()}); }
  void emit_to(const std::string& w, const port::EventMessage& m) override {
    add({w, m.event(), m.payload_json()});
  }
  void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mu_);
    // The matches are copied out under the lock, so the caller's list stays valid while further
    // events are added.
    std::vector<Event> out;
    for (auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  void add(Event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  std::vector<Event> events_;
};

// With 16 kHz mono input one fed sample is one sample of the recording, so a buffer of 320 makes
// exactly one 20 ms packet and the expected counts can be worked out by hand.
FakeAudioHost::Script mono16k() {
  FakeAudioHost::Script s;
  s.config = InputConfig{16000, 1, SampleFormat::F32};
  return s;
}

class MicCaptureTest : public ::testing::Test {
 protected:
  // Replaces the host, so it has to run before start: env() passes on whichever host is set at the
  // time of the call.
  void use(FakeAudioHost::Script script) { host = std::make_shared<FakeAudioHost>(script); }
  // The recordings folder is only named here, not created; whether it exists afterwards shows
  // whether a journal was made.
  CaptureEnv env() { return CaptureEnv{host, dir / "recordings", &clock, events}; }

  // The fake delivers on this thread; the pipeline runs on the capture
  // thread, so each delivery waits until that thread is done with it.
  void deliver(const port::InputBuffer& buffer) {
    // Without the wait after the delivery, a test could read the session before the capture thread
    // has taken the buffer out of the ring.
    host->deliver(buffer);
    wait_for_capture_pipeline(state);
  }
  void deliver_f32(const std::vector<float>& samples) {
    host->deliver_f32(samples);
    wait_for_capture_pipeline(state);
  }

  // One buffer of `n` samples of a constant value, 10 ms of (fake) time later.
  void feed(std::size_t n, float value = 0.25f) {
    // The clock moves after the delivery, so the first buffer after a start arrives at the very
    // time the microphone opened. The step is 10 ms whatever `n` is: 320 samples are 20 ms of
    // audio at 16 kHz but still move the clock by only 10 ms.
    deliver_f32(std::vector<float>(n, value));
    clock.advance(milliseconds(10));
  }

  // Runs `f` on the live session under its lock and returns the result by value. A session must
  // exist, since the optional is dereferenced unchecked, and `f` must not take the same lock again
  // because the mutex is not recursive.
  template <class F>
  auto with_session(F f) {
    std::lock_guard lock(state.session->mu);
    return f(*state.session->value);
  }

  std::string log() { return testing::read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }

  // The order of these members matters: `folders` is built from `dir`, and `state`, declared last,
  // is destroyed first, while the clock whose address env() handed out still exists.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>(mono16k());
  ManualClock clock;
  AudioState state = new_audio_state();
};

// 960 interleaved samples are 480 stereo frames, or 10 ms, which is 160 samples at 16 kHz. The
// first buffer gives only 131 because the resampler holds some back; the later ones give the full
// 160.
TEST_F(MicCaptureTest, StereoAt48kCutsAPacketEverySecondBuffer) {
  use({});  // 48000 Hz, 2 channels
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  EXPECT_TRUE(state.capturing->load());
  feed(960);
  EXPECT_EQ(with_session([](auto& s) { return s.total_samples; }), 131u);
  EXPECT_EQ(with_session([](auto& s) { return s.packets.size(); }), 0u);
  std::vector<std::size_t> packets;
  // The running totals are 291, 451, 611, 771, 931 and 1091 samples; divided by 320 and rounded
  // down they give the packet counts expected below.
  for (int i = 0; i < 6; ++i) {
    feed(960);
    packets.push_back(with_session([](auto& s) { return s.packets.size(); }));
  }
  EXPECT_EQ(with_session([](auto& s) { return s.total_samples; }), 131u + 6 * 160);
  // 131+160 = 291 < 320: the first packet comes with the third buffer.
  EXPECT_EQ(packets, (std::vector<std::size_t>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(events->named("recording-started").size(), 1u);
  EXPECT_EQ(events->named("recording-started")[0].payload, "null");
}

TEST_F(MicCaptureTest, ShortLastFrameAndEmptyBuffers) {
  use({.config = InputConfig{16000, 2, SampleFormat::F32}});
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  // An empty buffer still announces the recording and counts as one level measurement of 0, so it
  // must not lead to a division by its zero length.
  deliver_f32({});  // empty: still the first buffer
  EXPECT_EQ(events->named("recording-started").size(), 1u);
  EXPECT_EQ(with_session([](auto& s) { return s.level_count; }), 1u);
  EXPECT_EQ(with_session([](auto& s) { return s.level_sum; }), 0.0);
  // Three samples at two channels: frames (0.5, 0.3) and (0.8, missing).
  deliver_f32({0.5f, 0.3f, 0.8f});
  // A missing channel sample counts as zero while the divisor stays two: (0.5 + 0.3) / 2 and (0.8
  // + 0) / 2 both give 0.4. Two samples are too few for a frame, so they stay pending.
  auto pending = with_session([](auto& s) { return s.pending; });
  EXPECT_EQ(pending, (std::vector<float>{0.4f, 0.4f}));
}

TEST_F(MicCaptureTest, LevelEventsEvery33msCarryTheHighest) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  float levels[] = {0.1f, 0.2f, 0.6f, 0.3f, 0.2f, 0.1f, 0.05f, 0.4f, 0.1f};
  // Buffers arrive at 0, 10, 20 ms and so on. After the event at 0 ms the first buffer at least 33
  // ms later is the one at 40 ms, and after that the one at 80 ms. The highest level starts afresh
  // after each event, so the 0.6 of buffer 3 does not show up in the last one.
  for (float l : levels) feed(160, l);
  auto sent = events->named("audio-level");
  ASSERT_EQ(sent.size(), 3u);  // buffers 1, 5 and 9 (0, 40, 80 ms)
  EXPECT_EQ(sent[0].target, "island");
  // The RMS of a constant buffer is the constant, up to float rounding.
  EXPECT_NEAR(std::stod(sent[0].payload), 0.1, 1e-5);
  EXPECT_NEAR(std::stod(sent[1].payload), 0.6, 1e-5);  // highest of buffers 2..5
  EXPECT_NEAR(std::stod(sent[2].payload), 0.4, 1e-5);  // highest of buffers 6..9
  auto [sum, count, peak] = with_session([](auto& s) {
    return std::tuple{s.level_sum, s.level_count, s.peak_level};
  });
  // The session's average and peak take in all nine buffers, not just the three that sent an
  // event; the nine levels add up to 2.05.
  EXPECT_EQ(count, 9u);
  EXPECT_NEAR(sum, 2.05, 1e-6);
  EXPECT_NEAR(peak, 0.6f, 1e-5);
}

TEST_F(MicCaptureTest, SixteenBitSamplesAreScaledAndClamped) {
  use({.config = InputConfig{16000, 1, SampleFormat::I16}});
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  std::vector<std::int16_t> pcm = {-32768, 32767, 0};
  deliver({SampleFormat::I16, pcm.data(), pcm.size()});
  auto pending = with_session([](auto& s) { return s.pending; });
  ASSERT_EQ(pending.size(), 3u);
  // Samples are divided by 32767, so the lowest 16-bit value lands slightly below -1. The pipeline
  // keeps it as it is, and only to_pcm16 clamps it, to -32767.
  EXPECT_FLOAT_EQ(pending[0], -32768.0f / 32767.0f);
  EXPECT_EQ(to_pcm16(pending[0]), -32767);
  EXPECT_EQ(to_pcm16(pending[1]), 32767);
  // The conversion cuts towards zero instead of rounding: 0.99999 * 32767 is about 32766.67 and
  // becomes 32766. NaN turns into silence and infinity into full scale.
  EXPECT_EQ(to_pcm16(0.99999f * -1), -32766);
  EXPECT_EQ(to_pcm16(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(to_pcm16(std::numeric_limits<float>::infinity()), 32767);
}

TEST_F(MicCaptureTest, RingKeepsTheNewest500Packets) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  // Distinct packets: a different level per frame.
  for (int i = 0; i < 501; ++i) feed(320, 0.001f * static_cast<float>(i % 100));
  with_session([](auto& s) {
    EXPECT_EQ(s.packets.size(), 501u);
    EXPECT_EQ(s.recent.size(), 500u);
    // 500 packets of 320 samples make 160000. The 501st packet pushes out the oldest, so the ring
    // begins at packets[1], while the full list keeps them all.
    EXPECT_EQ(s.recent_samples, 160000u);
    EXPECT_EQ(s.recent.front(), s.packets[1]);
    EXPECT_EQ(s.recent.back(), s.packets[500]);
    return 0;
  });
}

TEST_F(MicCaptureTest, LanguageMakesAJournalAndALogLine) {
  ASSERT_TRUE(start_mic_capture(state, std::string("en"), env()).ok());
  auto path = active_journal(state);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), dir / "recordings");
  EXPECT_EQ(path->filename(), "1700000000000.tvrj");
  for (int i = 0; i < 10; ++i) feed(320);
  // The default stop waits for the journal to be finished, so the file can be read right
  // afterwards without polling.
  auto got = stop_mic_capture(state, clock);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->journal_path, path);
  // The stop hands the path over in its result and clears it from the state, so a finished journal
  // no longer counts as the one being written.
  EXPECT_FALSE(active_journal(state).has_value());
  auto c = read_journal_file(*path);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->packets.size(), 10u);
  EXPECT_EQ(c->language, "en");
  // The lookahead is counted at 16 kHz; the Ogg granules in the stop and snapshot tests carry the
  // same 104 samples as 312 at 48 kHz.
  EXPECT_EQ(c->lookahead, 104);
  EXPECT_NE(log().find("[audio] mic open: \"Fake Microphone\" (16000 Hz, 1 ch, F32)"),
            std::string::npos);
}

// The packets of each wake-up of the capture thread reach the journal file
// while the recording runs (a kill then loses only what was still queued),
// not only when it stops.
TEST_F(MicCaptureTest, PacketsReachTheJournalFileWhileRecording) {
  ASSERT_TRUE(start_mic_capture(state, std::string("en"), env()).ok());
  auto path = active_journal(state);
  ASSERT_TRUE(path.has_value());
  for (int i = 0; i < 12; ++i) feed(320, 0.01f * static_cast<float>(i));
  const auto made = with_session([](auto& s) { return s.packets; });
  ASSERT_EQ(made.size(), 12u);
  std::optional<JournalContents> on_disk;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting for the pipeline says nothing about the journal's own writer thread, so the file is
  // polled until it holds all 12 packets. The deadline uses the real clock because the manual one
  // stands still here and the loop would never end.
  while (std::chrono::steady_clock::now() < give_up) {
    on_disk = read_journal_file(*path);
    if (on_disk && on_disk->packets.size() >= made.size()) break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->packets, made);
  ASSERT_TRUE(stop_mic_capture(state, clock).ok());
}

TEST_F(MicCaptureTest, NoLanguageNoJournal) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  EXPECT_FALSE(active_journal(state).has_value());
  for (int i = 0; i < 3; ++i) feed(320);
  EXPECT_EQ(with_session([](auto& s) { return s.journal.has_value(); }), false);
  EXPECT_EQ(with_session([](auto& s) { return s.recent.size(); }), 3u);
  // Without a language not even the folder is created, and the line about the opened microphone is
  // left out of the log too.
  EXPECT_FALSE(std::filesystem::exists(dir / "recordings"));
  EXPECT_EQ(log().find("mic open"), std::string::npos);
}

TEST_F(MicCaptureTest, UnwritableJournalFolderRecordsInMemory) {
  // A plain file in the folder's place keeps the folder from being created. The start has to
  // succeed all the same, because a recording without a journal is better than none.
  testing::write_text(dir / "recordings", "a file where the folder should be");
  ASSERT_TRUE(start_mic_capture(state, std::string("en"), env()).ok());
  EXPECT_FALSE(active_journal(state).has_value());
  EXPECT_NE(log().find("[audio] journal could not be created ("), std::string::npos);
  EXPECT_NE(log().find("); recording in memory only"), std::string::npos);
}

TEST_F(MicCaptureTest, StartWhileLiveReclaimsTheSlot) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  for (int i = 0; i < 80; ++i) feed(320);  // 1.6 s
  // The second start finds a live recording, pauses and releases its stream and begins an empty
  // session. The 80 packets of 320 samples had no journal to survive in, so the log gives the loss
  // as 25600 / 16000 = 1.6 s.
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  EXPECT_EQ(host->streams_released(), 1);
  EXPECT_EQ(host->streams_paused(), 1);
  EXPECT_EQ(with_session([](auto& s) { return s.total_samples; }), 0u);
  auto text = log();
  EXPECT_NE(text.find("[audio] reclaiming a stale recording slot"), std::string::npos);
  EXPECT_NE(text.find("[audio] reclaimed slot had no journal: 1.6s of audio dropped"),
            std::string::npos);
}

TEST_F(MicCaptureTest, StreamErrorsAreShownOnce) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  // The page hears only of the first error of a recording, so a device that keeps failing does not
  // flood the user; the log gets both.
  host->report_error("device unplugged");
  host->report_error("still unplugged");
  auto shown = events->named("transcription-error");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload,
            "\"Microphone stopped working (device unplugged). Audio up to now is saved.\"");
  auto text = log();
  EXPECT_NE(text.find("[audio] stream error: device unplugged"), std::string::npos);
  EXPECT_NE(text.find("[audio] stream error: still unplugged"), std::string::npos);
}

// Failures at different stages of the start. A refused stream passes the backend's own text on,
// while a stream that is built but cannot play gives a fixed text. In each case `capturing` must
// end up false.
TEST_F(MicCaptureTest, StartFailures) {
  struct Case {
    const char* name;
    FakeAudioHost::Script script;
    std::string error;
  } cases[] = {
      {"no device", {.has_device = false}, "No default audio input device found"},
      {"no config", {.config = std::nullopt}, "Failed to get default input config"},
      {"I32",
       {.config = InputConfig{48000, 1, SampleFormat::I32}},
       "Unsupported sample format: I32"},
      {"F64",
       {.config = InputConfig{48000, 1, SampleFormat::F64}},
       "Unsupported sample format: F64"},
      {"refused", {.build_error = "device busy"}, "device busy"},
      {"no start", {.play_error = "cannot start"}, "Failed to start audio stream"},
  };
  for (auto& c : cases) {
    // A state of its own for each case keeps a failed start from affecting the next one.
    auto s = new_audio_state();
    host = std::make_shared<FakeAudioHost>(c.script);
    auto st = start_mic_capture(s, std::nullopt, env());
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_FALSE(s.capturing->load()) << c.name;
  }
}

TEST_F(MicCaptureTest, BuffersAfterStopChangeNothing) {
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  feed(320);
  // A stream of the old generation still calling in.
  MicCallbackState stale;
  stale.resampler = new_resampler(16000, 16000);
  // The generation is read before the stop, so this state matches the stream that is about to end,
  // as a late callback's would.
  stale.stream_generation = state.generation->load();
  stale.session = state.session;
  stale.capturing = state.capturing;
  stale.started_sent = state.started_sent;
  stale.generation = state.generation;
  stale.clock = &clock;
  stale.events = events;
  ASSERT_TRUE(stop_mic_capture(state, clock).ok());
  // The buffer fed while recording has already sent a level event, so the count is compared with
  // the one taken here and not with zero.
  auto level_events = events->named("audio-level").size();
  std::vector<float> buf(320, 0.5f);
  on_mic_samples(buf, stale);
  EXPECT_EQ(events->named("audio-level").size(), level_events);
  EXPECT_FALSE(state.session->value.has_value());
}

TEST_F(MicCaptureTest, StopCountsPacketsAndDuration) {
  struct Case {
    std::size_t samples;
    std::size_t packets;
    double duration;
  } cases[] = {{16000, 50, 1.0}, {16100, 51, 1.00625}};
  // Both cases use the same state, so a stop also has to leave it ready for the next start. 16000
  // samples fill 50 frames exactly; 16100 leave 100 pending, which the stop makes into a 51st
  // packet.
  for (auto c : cases) {
    ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
    for (std::size_t done = 0; done < c.samples; done += 100) feed(100);
    auto pending = with_session([](auto& s) { return s.pending.size(); });
    EXPECT_EQ(pending, c.samples % 320);
    auto got = stop_mic_capture(state, clock);
    ASSERT_TRUE(got.ok()) << got.error();
    // The duration follows the samples and not the packets: 16100 / 16000 is 1.00625 s, although
    // 51 packets span 1.02 s.
    EXPECT_DOUBLE_EQ(got->duration_secs, c.duration);
    EXPECT_NEAR(got->avg_level, 0.25, 1e-6);
    EXPECT_FLOAT_EQ(got->peak_level, 0.25f);
    EXPECT_EQ(got->first_audio_ms, 0u);
    EXPECT_FALSE(got->journal_path.has_value());
    // The last page's granule: pre-skip + 960 per packet.
    auto last = got->ogg.rfind("OggS");
    // The granule position is the little-endian 64-bit number at byte 6 of an Ogg page header, so
    // it is put together from the highest byte down.
    std::int64_t granule = 0;
    for (int b = 7; b >= 0; --b)
      granule = (granule << 8) | static_cast<unsigned char>(got->ogg[last + 6 + b]);
    // Opus granules count at 48 kHz, where a 20 ms packet is 960 samples. For 16100 samples the
    // last page says 312 + 960 * 51 = 49272, so the padding of the last frame is included.
    EXPECT_EQ(granule, 312 + 960 * static_cast<std::int64_t>(c.packets)) << c.samples;
    EXPECT_FALSE(state.capturing->load());
  }
}

// When no buffer ever came, the time since the microphone opened decides between the two errors.
// Either way the journal file is removed and the session cleared, so a further stop finds no
// recording at all.
TEST_F(MicCaptureTest, StopWithoutAudio) {
  struct Case {
    int after_ms;
    std::string error;
    ErrorCode code;
  } cases[] = {
      {300, "Too short (stopped 300ms after the mic opened)", ErrorCode::TooShort},
      {3000, "No audio samples captured (mic open 3000ms, never delivered audio)",
       ErrorCode::NoAudioSamples},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(start_mic_capture(state, std::string("en"), env()).ok());
    auto journal = active_journal(state);
    ASSERT_TRUE(journal && std::filesystem::exists(*journal));
    clock.advance(milliseconds(c.after_ms));
    auto got = stop_mic_capture(state, clock);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(got.code(), c.code);
    EXPECT_FALSE(std::filesystem::exists(*journal));
    EXPECT_FALSE(state.session->value.has_value());
  }
  auto again = stop_mic_capture(state, clock);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No recording session found");
  EXPECT_EQ(again.code(), ErrorCode::NoRecordingSession);
  EXPECT_FALSE(state.capturing->load());
}

TEST_F(MicCaptureTest, SnapshotOfTheNewestTenSeconds) {
  EXPECT_EQ(snapshot_recent_audio(state).error(), "No active recording session");
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  EXPECT_EQ(snapshot_recent_audio(state).error(), "No audio packets captured yet");
  // 75 packets of 20 ms are 1.5 s, below the 2 s a preview needs. The 525 that follow bring the
  // total to 600, or 12 s, of which the ring still holds the newest 500.
  for (int i = 0; i < 75; ++i) feed(320);  // 1.5 s
  EXPECT_EQ(snapshot_recent_audio(state).error(), "Too short for preview (1.5s < 2s)");
  for (int i = 0; i < 525; ++i) feed(320);  // 12 s in all
  auto snap = snapshot_recent_audio(state);
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_DOUBLE_EQ(snap->second, 10.0);
  auto last = snap->first.rfind("OggS");
  std::int64_t granule = 0;
  for (int b = 7; b >= 0; --b)
    granule = (granule << 8) | static_cast<unsigned char>(snap->first[last + 6 + b]);
  EXPECT_EQ(granule, 312 + 960 * 500);
  // The snapshot only reads: the full list still has its 600 packets, so the recording can go on
  // after a preview.
  EXPECT_EQ(with_session([](auto& s) { return s.packets.size(); }), 600u);  // untouched
}

TEST_F(MicCaptureTest, HungReleaseReturnsAfterTwoSeconds) {
  // The release takes 5 s of real time, well beyond the 2 s a stop is ready to wait, so the steady
  // clock measures the wait here and not the manual one.
  use({.config = InputConfig{16000, 1, SampleFormat::F32}, .release_delay = milliseconds(5000)});
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  for (int i = 0; i < 5; ++i) feed(320);
  auto begin = std::chrono::steady_clock::now();
  auto got = stop_mic_capture(state, clock);
  auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(got.ok()) << got.error();
  // The lower bound shows that the stop did wait for the device, and the upper one that it gave up
  // long before the release ended; the slack covers thread scheduling.
  EXPECT_GE(waited, milliseconds(1900));
  EXPECT_LT(waited, milliseconds(3500));
  EXPECT_NE(log().find("[audio] mic didn't stop within 2000ms; left it to finish in the "
                       "background, recording continues"),
            std::string::npos);
  // The recording goes on: a new start is not held up by the stuck release.
  host->set_script(mono16k());
  ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
  // Nothing was delivered and the manual clock did not move after this start, so the stop answers
  // "Too short" instead of returning audio.
  ASSERT_TRUE(stop_mic_capture(state, clock).error().starts_with("Too short"));
  // The stuck release reports when it finally ends, about 5 s after it began.
  std::string text;
  // The release ends on its own thread, so the log is polled for up to about 10 s.
  for (int i = 0; i < 100; ++i) {
    text = log();
    if (text.find("[audio] stuck mic stop finished after") != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  auto at = text.find("[audio] stuck mic stop finished after ");
  ASSERT_NE(at, std::string::npos) << text;
  // 38 is the length of the text searched for, so the number starts right there; stoi stops at the
  // "ms" behind it.
  int ms = std::stoi(text.substr(at + 38));
  EXPECT_GE(ms, 4900);
  EXPECT_LT(ms, 7000);
  EXPECT_NE(text.find("ms", at + 38), std::string::npos);
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// Buffers stamped by the backend: within a stream they follow on, and one
// that comes after the sound server was away carries a time past the gap.
// The recording keeps the hold's length: the gap is silence in it.
TEST_F(MicCaptureTest, AGapInTheStampsIsSilenceInTheRecording) {
  struct Case {
    const char* name;
    milliseconds away;          // between one buffer's end and the next one's start
    std::uint64_t gap_samples;  // silence added at 16 kHz
  };
  const Case cases[] = {
      {"back to back", milliseconds(0), 0},
      {"jitter below the slack", milliseconds(20), 0},
      {"a restart of the server", milliseconds(1500), 24000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = new_audio_state();
    ASSERT_TRUE(start_mic_capture(state, std::nullopt, env()).ok());
    const std::vector<float> tone(160, 0.25f);  // 10 ms at 16 kHz mono
    // These stamps run apart from the manual clock, which this test never moves; a gap can
    // therefore only come from the times given with the buffers.
    SteadyTime at = SteadyTime{} + std::chrono::hours(1);
    for (int i = 0; i < 3; ++i) {
      at += milliseconds(10);
      deliver({SampleFormat::F32, tone.data(), tone.size(), at});
    }
    // The next stamp lies `away` later than a buffer that follows on would have it. Six buffers of
    // 160 samples make 960, and 1500 ms at 16 kHz add 24000 samples of silence, so the last case
    // lasts 24960 / 16000 = 1.56 s.
    at += c.away;
    for (int i = 0; i < 3; ++i) {
      at += milliseconds(10);
      deliver({SampleFormat::F32, tone.data(), tone.size(), at});
    }
    EXPECT_EQ(with_session([](auto& s) { return s.total_samples; }), 960u + c.gap_samples);
    auto got = stop_mic_capture(state, clock);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_NEAR(got->duration_secs, (960.0 + static_cast<double>(c.gap_samples)) / 16000.0, 1e-9);
    // The log is not emptied between the cases, so the one with a real gap has to stay last: its
    // line would still be found by a case after it that expects none.
    const bool logged = log().find("[audio] mic gap of 1.50s kept as silence") != std::string::npos;
    EXPECT_EQ(logged, c.gap_samples > 0);
  }
}

}  // namespace
}  // namespace tv
