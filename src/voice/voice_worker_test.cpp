/*
 * Drives the real voice worker on a thread of its own, with a scripted embedder in place of the
 * model and a clock that moves only when told. A test fills the session's audio ring, hands over
 * clips one at a time and waits for each, then stops the worker and reads the log, the book, the
 * saved file or the events. The script and the session are shared between the test and the worker,
 * so they are touched under their locks or while the worker is idle or stopped. Assertions on the
 * call summary have to follow the stop, since it is written at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <thread>

#include "platform/app_log.h"
#include "runtime/log.h"
#include "support/log_capture.h"
#include "support/test_folders.h"
#include "voice/book_file.h"
#include "voice/voice_session.h"

namespace tv::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::LogCapture;

// A model stand-in: answers with the fingerprints and times it is given.
class FakeEmbedder : public SpeakerEmbedder {
 public:
  // Held by shared pointer, because the worker owns the embedder while the test keeps setting
  // delays and reading the call count.
  struct Script {
    std::mutex mu;
    std::deque<std::uint32_t> delays_ms;
    std::vector<float> fingerprint;
    std::size_t calls = 0;
    std::size_t plans = 1;
  };
  FakeEmbedder(std::shared_ptr<Script> script, ManualClock& clock)
      : script_(std::move(script)), clock_(clock) {}
  // Ignores the audio. A slow model is played by moving the manual clock, so a clip "takes" 450 ms
  // without any real waiting; with no delay left, it takes 0 ms.
  Result<Fingerprint> embed_clip(const std::vector<float>&) override {
    std::lock_guard lock(script_->mu);
    ++script_->calls;
    if (!script_->delays_ms.empty()) {
      clock_.advance(std::chrono::milliseconds(script_->delays_ms.front()));
      script_->delays_ms.pop_front();
    }
    return script_->fingerprint;
  }
  // No test here changes the count, so the worker sees the same number whenever it asks.
  std::size_t cached_plan_count() const override {
    std::lock_guard lock(script_->mu);
    return script_->plans;
  }

 private:
  std::shared_ptr<Script> script_;
  ManualClock& clock_;
};

// A fingerprint of length 1 along axis k, which must be below 192. Two equal ones have a dot
// product of 1, two different axes give 0.
std::vector<float> unit(std::size_t k) {
  std::vector<float> v(192, 0.0f);
  v[k] = 1.0f;
  return v;
}

// Owns everything the worker thread uses. The loader captures this object and the embedder refers
// to its clock, so the destructor stops the worker before any member goes away.
class WorkerRun {
 public:
  explicit WorkerRun(std::optional<fs::path> save_path = std::nullopt, bool model_fails = false)
      : script_(std::make_shared<FakeEmbedder::Script>()) {
    script_->fingerprint = unit(0);
    session_ = std::make_shared<VoiceSession>();
    session_->book = fresh_voice_book(default_voice_tuning());
    session_->save_path = std::move(save_path);
    session_->events = std::make_shared<BookEvents>(1000);
    handle_ = std::make_shared<VoiceHandle>();
    handle_->session = session_;
    VoiceModelLoader loader = [this, model_fails]() -> Result<std::unique_ptr<SpeakerEmbedder>> {
      if (model_fails) return err("read model.onnx");
      return std::unique_ptr<SpeakerEmbedder>(std::make_unique<FakeEmbedder>(script_, clock_));
    };
    WorkerOptions options;
    options.clock = &clock_;
    options.lower_priority = false;
    // The session is completely set up before this line starts the thread. The lambda keeps its
    // own shared pointer to it.
    handle_->worker.emplace(
        [s = session_, loader, options] { run_voice_worker(s, loader, options); });
  }
  ~WorkerRun() { stop(); }

  // 60 s of a steady tone, so that every clip is speech from end to end.
  void fill_ring() {
    std::vector<float> tone(16000 * 60);
    for (std::size_t k = 0; k < tone.size(); ++k)
      tone[k] = 0.3f * std::sin(0.05f * static_cast<float>(k));
    write_voice_ring(*session_, 0, tone.data(), tone.size());
  }

  // Queues one job and waits until the worker let it go.
  void job(std::uint64_t start_ms, std::uint64_t end_ms, SpeakerKey key = {0, "1"}) {
    // One half travels inside the job and the other stays here, so the wait also ends for clips
    // that are turned down without a fingerprint.
    auto [done, wait] = Release::make();
    {
      // The lock ends before the notify, so the woken worker can take the mutex at once.
      std::lock_guard lock(session_->job_mu);
      session_->jobs.push_back(ClipJob{std::move(key), start_ms, end_ms, std::move(done)});
    }
    session_->job_signal.notify_one();
    wait.wait();
  }

  // Tests call this to read final results and the destructor calls it again, so a second stop must
  // be harmless.
  void stop() { stop_voice_worker(*handle_); }

  ManualClock clock_;
  std::shared_ptr<FakeEmbedder::Script> script_;
  std::shared_ptr<VoiceSession> session_;
  std::shared_ptr<VoiceHandle> handle_;
};

// Polls in real time for at least 2 s (400 × 5 ms) before giving up, because the worker reacts to
// the manual clock on its own thread. The last call covers a change during the final sleep.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(VoiceTrim, ChunkLevelsDecideWhatIsSpeech) {
  EXPECT_TRUE(chunk_rms({}, 320).empty());
  // The first chunk gives sqrt((9 + 16) / 2) = sqrt(12.5). The lone last sample is averaged over
  // its own length of 1, not over 2.
  EXPECT_EQ(chunk_rms({3.0f, 4.0f, 2.0f}, 2), (std::vector<float>{std::sqrt(12.5f), 2.0f}));
  // 50 quiet chunks (0.001), 100 loud (0.5), 50 quiet: the level is 0.0158.
  std::vector<float> clip;
  for (int c = 0; c < 200; ++c) clip.insert(clip.end(), 320, c >= 50 && c < 150 ? 0.5f : 0.001f);
  const auto trimmed = trim_to_speech(clip);
  // The 100 loud chunks of 320 samples remain: 32000.
  EXPECT_EQ(trimmed.size(), 32000u);
  EXPECT_EQ(trimmed.front(), 0.5f);
  EXPECT_EQ(trimmed.back(), 0.5f);
  // All chunks are equally loud here, so it takes a fixed minimum level, not a comparison with
  // louder ones, to empty the clip.
  EXPECT_TRUE(trim_to_speech(std::vector<float>(6400, 0.0009f)).empty());
  EXPECT_TRUE(trim_to_speech({}).empty());
  // A short tail chunk that is loud stays whole.
  std::vector<float> tail(330, 0.0f);
  // 330 samples make a silent chunk of 320 and a tail of 10, whose level is sqrt(1 / 10), about
  // 0.32. Only the tail is kept.
  tail[329] = 1.0f;
  EXPECT_EQ(trim_to_speech(tail).size(), 10u);
}

TEST(VoiceWorker, FingerprintLinesForTheFirstFiveAndEveryTwentieth) {
  LogCapture log;
  WorkerRun run;
  run.fill_ring();
  // Each clip has a label of its own, so no label gathers enough speech to become a person and all
  // 21 stay pending.
  for (int i = 0; i < 21; ++i) run.job(1000, 3000, SpeakerKey{static_cast<std::uint32_t>(i), "1"});
  run.stop();
  const auto lines = log.lines("[voice] fingerprint ");
  // Clips 1 to 5 and clip 20 are logged, clip 21 is not.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[voice] fingerprint 0ms for 2.0s speech (queue 0)");
  const auto summary = log.lines("[voice] call summary: ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(
      summary[0].rfind(
          "[voice] call summary: 0 people, 21 labels (21 pending), 21 fingerprints (0 short)", 0),
      0u)
      << summary[0];
}

TEST(VoiceWorker, ClipsThatGiveNoFingerprint) {
  LogCapture log;
  WorkerRun run;
  run.fill_ring();
  run.job(1000, 2400);  // 1.4 s
  // A stretch that ended more than 90 s before the ring's position.
  std::vector<float> more(16000 * 40, 0.2f);
  // Continues at 60000 ms, where the first write ended, and brings the ring to 100 s. The next job
  // ended at 4 s, 96 s back; the one after it ended at 22 s, only 78 s back.
  write_voice_ring(*run.session_, 60000, more.data(), more.size());
  run.job(1000, 4000);
  run.job(10000, 22000);  // 12 s of speech: the middle 6 s
  run.stop();
  EXPECT_EQ(run.script_->calls, 1u);
  std::lock_guard lock(run.session_->book_mu);
  // The 1.4 s clip and the one that is too old both count as short, and neither reaches the
  // embedder.
  EXPECT_EQ(run.session_->book.short_clips, 2u);
  EXPECT_EQ(run.session_->book.fingerprints, 1u);
  EXPECT_EQ(log.lines("[voice] fingerprint ").at(0),
            "[voice] fingerprint 0ms for 6.0s speech (queue 0)");
}

TEST(VoiceWorker, SlowWarmFingerprintsSwitchVoicesOff) {
  {
    LogCapture log;
    WorkerRun run;
    run.fill_ring();
    run.script_->delays_ms = {100, 120, 130, 150, 160, 170, 180, 200, 250, 450};
    for (int i = 0; i < 10; ++i) run.job(1000, 3000);
    // Read straight after the last job returns, so the worker has to clear the flag before it
    // releases that job.
    EXPECT_FALSE(run.session_->enabled.load());
    run.stop();
    EXPECT_EQ(
        log.lines("[voice] off: "),
        (std::vector<std::string>{"[voice] off: fingerprints too slow (p95 450ms over 10 clips)"}));
  }
  {
    LogCapture log;
    WorkerRun run;
    run.fill_ring();
    // With 20 clips the 95th percentile is the 19th value in order, 390 ms, so the single 500 ms
    // clip doesn't switch voices off. With the 10 clips above it was the largest, 450 ms.
    for (int i = 0; i < 18; ++i)
      run.script_->delays_ms.push_back(100 + static_cast<std::uint32_t>(i));
    run.script_->delays_ms.push_back(390);
    run.script_->delays_ms.push_back(500);
    for (int i = 0; i < 20; ++i) run.job(1000, 3000);
    EXPECT_TRUE(run.session_->enabled.load());
    run.stop();
    EXPECT_TRUE(log.lines("[voice] off: ").empty());
    EXPECT_NE(log.lines("[voice] call summary: ").at(0).find("p95 390ms"), std::string::npos);
  }
}

TEST(VoiceWorker, SavesFiveSecondsAfterChangesAndAtTheEnd) {
  const fs::path dir =
      fs::temp_directory_path() / ("voice_worker_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  LogCapture log;
  {
    WorkerRun run(dir / "voices.json");
    run.fill_ring();
    run.job(1000, 3000);
    // Real time for a wrong early save to show up; the manual clock hasn't moved.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(fs::exists(dir / "voices.json"));
    run.clock_.advance(5s);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "voices.json"); }));
    // Jobs closer than 5 s apart still save once 5 s have passed.
    fs::remove(dir / "voices.json");
    // Each job now moves the clock by 2 s: 4 s after two jobs, still no file, and 6 s after the
    // third, past the 5 s.
    run.script_->delays_ms = {2000, 2000, 2000};
    run.job(1000, 3000);
    run.job(1000, 3000);
    EXPECT_FALSE(fs::exists(dir / "voices.json"));
    run.job(1000, 3000);
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "voices.json"); }));
    // The count is still 1 here, so a save at the stop adds no line. The first save had one clip
    // and no person; the second came after four clips alike.
    run.stop();
  }
  // A line only when the person count changed since the last good save.
  EXPECT_EQ(
      log.lines("[voice] book saved"),
      (std::vector<std::string>{"[voice] book saved (0 people)", "[voice] book saved (1 people)"}));
  fs::remove_all(dir);
}

TEST(VoiceWorker, StopWithoutPersonsOrChangesOnlyWritesTheSummary) {
  const fs::path dir =
      fs::temp_directory_path() / ("voice_worker_stop_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  LogCapture log;
  {
    // The loader's error ends up in the "off" line, and the summary is still written with every
    // count at zero.
    WorkerRun run(dir / "voices.json", /*model_fails=*/true);
    run.fill_ring();
    run.stop();
  }
  EXPECT_FALSE(fs::exists(dir / "voices.json"));
  EXPECT_EQ(log.lines("[voice] off: "),
            (std::vector<std::string>{"[voice] off: model didn't load: read model.onnx"}));
  EXPECT_EQ(log.lines("[voice] call summary: "),
            (std::vector<std::string>{
                "[voice] call summary: 0 people, 0 labels (0 pending), 0 fingerprints (0 short), 0 "
                "merges, 0 folded, 0 conflicts, 0 unsure, 0 misguesses, p95 0ms, dropped 0 jobs, 0 "
                "taps"}));
  fs::remove_all(dir);
}

TEST(VoiceWorker, EventsAreLoggedAndSentInOrder) {
  LogCapture log;
  WorkerRun run;
  run.fill_ring();
  for (int i = 0; i < 3; ++i) run.job(1000, 3000);  // 3 × 2 s alike: a person
  run.job(5000, 7000, SpeakerKey{1, "2"});          // the same voice in part 1: assigned
  run.stop();
  EXPECT_EQ(log.lines("[voice] new person"),
            (std::vector<std::string>{"[voice] new person 1 (part 0 label 1)"}));
  EXPECT_EQ(log.lines("[voice] part "),
            (std::vector<std::string>{"[voice] part 1 label 2 \u2192 person 1 (score 1.00)"}));
  // Both events were queued before the stop and can still be received after the channel has
  // closed.
  auto first = run.session_->events->try_recv();
  auto second = run.session_->events->try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<NewPersonEvent>(*first));
  EXPECT_TRUE(std::holds_alternative<AssignedEvent>(*second));
  // The stop closed the channel behind the last change: the people task's
  // wait ends instead of blocking for ever.
  EXPECT_FALSE(run.session_->events->recv());
  EXPECT_FALSE(run.session_->events->send(MergedEvent{2, 1}));
}

}  // namespace
}  // namespace tv::voice
