// The whole road of a call's "them" lines: spoken audio in the ring, the
// worker with the real loader and the miniature model, the book's events.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "voice/voice_fixtures_for_test.h"
#include "voice/voice_session.h"

namespace tv::voice {
namespace {

struct Job {
  std::string wav;
  std::uint64_t start_ms, end_ms, clip_ms;
};

std::vector<Job> jobs() {
  std::ifstream in(fixtures::fixture("speech.jobs.txt"));
  std::vector<Job> out;
  Job j;
  while (in >> j.wav >> j.start_ms >> j.end_ms >> j.clip_ms) out.push_back(j);
  return out;
}

// Passes the real model through and keeps what it gave.
class Recording : public SpeakerEmbedder {
 public:
  Recording(std::unique_ptr<SpeakerEmbedder> inner, std::shared_ptr<std::vector<Fingerprint>> seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  Result<Fingerprint> embed_clip(const std::vector<float>& clip) override {
    auto fp = inner_->embed_clip(clip);
    if (fp) seen_->push_back(fp.value());
    return fp;
  }
  std::size_t cached_plan_count() const override { return inner_->cached_plan_count(); }

 private:
  std::unique_ptr<SpeakerEmbedder> inner_;
  std::shared_ptr<std::vector<Fingerprint>> seen_;
};

struct Outcome {
  std::vector<Fingerprint> fingerprints;
  std::vector<BookEvent> events;
  std::vector<std::uint64_t> first_sample_clip_ms;
};

// Voice b's lines come as `b_key`; voice a's always as part 0, label "1".
Outcome run_call(const SpeakerKey& b_key) {
  auto session = std::make_shared<VoiceSession>();
  session->book = fresh_voice_book(default_voice_tuning());
  session->events = std::make_shared<BookEvents>(100);
  // The call's system audio, 100 ms chunks at their call times.
  const auto list = jobs();
  std::vector<float> timeline(16 * (1000 + 5000 * 7), 0.0f);
  for (const Job& j : list) {
    const auto x = fixtures::read_wav(j.wav);
    std::copy(x.begin(), x.end(), timeline.begin() + static_cast<std::ptrdiff_t>(j.start_ms * 16));
  }
  for (std::size_t at = 0; at < timeline.size(); at += 1600) {
    write_voice_ring(*session, at / 16, timeline.data() + at,
                     std::min<std::size_t>(1600, timeline.size() - at));
  }
  auto seen = std::make_shared<std::vector<Fingerprint>>();
  auto real = make_voice_model_loader(fixtures::fixture("miniature.onnx"),
                                      fixtures::fixture_digest("miniature"));
  VoiceModelLoader loader = [real, seen]() -> Result<std::unique_ptr<SpeakerEmbedder>> {
    auto model = real();
    if (!model) return err(model.error());
    return std::unique_ptr<SpeakerEmbedder>(
        std::make_unique<Recording>(std::move(model.value()), seen));
  };
  auto handle = std::make_shared<VoiceHandle>();
  handle->session = session;
  WorkerOptions options;
  options.lower_priority = false;
  handle->worker.emplace(
      [session, loader, options] { run_voice_worker(session, loader, options); });
  for (const Job& j : list) {
    const SpeakerKey key = j.wav.find("_a") != std::string::npos ? SpeakerKey{0, "1"} : b_key;
    auto label = speaker_label_for(handle, key, j.start_ms, j.end_ms);
    if (auto* wait = std::get_if<LabelWait>(&label)) wait->done.wait();
  }
  // Lines of a key that has its person are named at once; their jobs still run.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(session->book_mu);
      if (session->book.fingerprints + session->book.short_clips >= list.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop_voice_worker(*handle);
  Outcome out;
  out.fingerprints = *seen;
  while (auto e = session->events->try_recv()) out.events.push_back(*e);
  return out;
}

TEST(VoicePipeline, SpokenLinesBecomeTheReferenceFingerprintsAndTheirPersons) {
  const auto want = fixtures::read_f32("speech.fingerprints.f32");
  ASSERT_EQ(want.size(), 6 * FINGERPRINT_DIM);

  // Voice b on a second connection: it matches the person voice a founded
  // (this untrained model hears every voice alike: cosines above 0.98).
  const Outcome other_part = run_call(SpeakerKey{1, "1"});
  ASSERT_EQ(other_part.fingerprints.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    for (std::size_t k = 0; k < FINGERPRINT_DIM; ++k) {
      ASSERT_NEAR(other_part.fingerprints[c][k], want[c * FINGERPRINT_DIM + k], 1e-4)
          << "clip " << c << " value " << k;
    }
  }
  ASSERT_EQ(other_part.events.size(), 2u);
  EXPECT_EQ(other_part.events[0], BookEvent(NewPersonEvent{1, "1", 0}));
  const auto& assigned = std::get<AssignedEvent>(other_part.events[1]);
  EXPECT_EQ(assigned.person, 1u);
  EXPECT_EQ(assigned.part, 1u);
  EXPECT_GT(assigned.score, 0.98f);

  // Voice b as another label of the same connection: never a candidate for
  // person 1, so it founds person 2, and the two never merge.
  const Outcome same_part = run_call(SpeakerKey{0, "2"});
  ASSERT_EQ(same_part.events.size(), 2u);
  EXPECT_EQ(same_part.events[0], BookEvent(NewPersonEvent{1, "1", 0}));
  EXPECT_EQ(same_part.events[1], BookEvent(NewPersonEvent{2, "2", 0}));
}

// The whole road of one line: audio in the ring, the worker with the real
// loader and the miniature model, the fingerprint the book keeps.
TEST(VoicePipeline, TheWorkerFingerprintsARingClipLikeTheReference) {
  auto session = std::make_shared<VoiceSession>();
  session->book = fresh_voice_book(default_voice_tuning());
  session->events = std::make_shared<BookEvents>(100);
  const auto clip = fixtures::formula_clip(30000);
  write_voice_ring(*session, 2000, clip.data(), clip.size());
  auto handle = std::make_shared<VoiceHandle>();
  handle->session = session;
  auto loader = make_voice_model_loader(fixtures::fixture("miniature.onnx"),
                                        fixtures::fixture_digest("miniature"));
  WorkerOptions options;
  options.lower_priority = false;
  handle->worker.emplace(
      [session, loader, options] { run_voice_worker(session, loader, options); });
  auto label = speaker_label_for(handle, SpeakerKey{0, "1"}, 2000, 2000 + 30000 / 16);
  ASSERT_TRUE(std::holds_alternative<LabelWait>(label));
  std::get<LabelWait>(label).done.wait();
  stop_voice_worker(*handle);
  std::lock_guard lock(session->book_mu);
  const auto& pending = std::get<PendingKey>(session->book.keys.at(SpeakerKey{0, "1"}));
  ASSERT_EQ(pending.samples.size(), 1u);
  EXPECT_EQ(pending.samples[0].clip_ms, 1875u);
  const auto want = fixtures::read_f32("miniature.fingerprint_30000.f32");
  ASSERT_EQ(pending.samples[0].fingerprint.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(pending.samples[0].fingerprint[k], want[k], 1e-4) << k;
}

}  // namespace
}  // namespace tv::voice
