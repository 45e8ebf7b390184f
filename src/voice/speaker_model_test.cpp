/*
 * Runs the loader, the plan cache and the embedding on model fixtures and compares the results
 * with stored reference values. Loading leaves the 248-frame plan in the cache, so
 * cached_plan_count() starts at 1, and its growth shows when a clip needed a new frame count.
 * Fixtures that are meant to fail later than the checksum are loaded with the digest of their own
 * bytes. The last tests cover the search for the model file, using folders named after the process
 * id so that parallel runs stay apart.
 */
#include "voice/speaker_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/atomic_file.h"
#include "voice/onnx_engine.h"
#include "voice/voice_fixtures_for_test.h"
#include "voice/voice_session.h"

namespace tv::voice {
namespace {

using fixtures::fixture;
using fixtures::fixture_digest;

// Returns null after recording the failure, as EXPECT doesn't stop the test; callers therefore
// assert the pointer before using it.
std::unique_ptr<VoiceModel> load(const std::string& name) {
  auto model = load_voice_model(fixture(name + ".onnx"), fixture_digest(name));
  EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error());
  return model.ok() ? std::move(model.value()) : nullptr;
}

TEST(SpeakerModel, CommittedModelsMatchTheirReferencesAtEveryFrameCount) {
  for (const std::string name : {"minimal", "miniature"}) {
    auto model = load(name);
    ASSERT_TRUE(model);
    // These are the three lengths that clips are cut to. The plans are run directly on a prepared
    // input, so a difference here comes from the engine and not from the filterbank.
    for (std::size_t frames : {148u, 248u, 398u}) {
      auto plan = model->plan_for_frames(frames);
      ASSERT_TRUE(plan.ok()) << plan.error();
      engine::Tensor input;
      input.shape = {1, static_cast<std::int64_t>(frames), 80};
      input.f = fixtures::model_input(frames);
      auto out = plan.value()->run(input);
      ASSERT_TRUE(out.ok()) << out.error();
      const auto want = fixtures::read_f32(name + "." + std::to_string(frames) + ".f32");
      ASSERT_EQ(out->at(0).f.size(), want.size());
      // Only the largest difference is checked, which gives one message per model and length where
      // a check per value could give 192.
      double worst = 0;
      for (std::size_t k = 0; k < want.size(); ++k)
        worst = std::max(worst, std::fabs(double(out->at(0).f[k]) - want[k]));
      EXPECT_LT(worst, 1e-4) << name << " at " << frames;
    }
  }
}

TEST(SpeakerModel, PlansAreCachedPerFrameCount) {
  auto model = load("miniature");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->cached_plan_count(), 1u);  // the warm-up at 248 frames
  // 30000 samples are enough for 148 frames but not for 248, so this clip adds a second plan to
  // the warm one.
  const auto clip = fixtures::formula_clip(30000);
  auto first = model->embed_clip(clip);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(model->cached_plan_count(), 2u);
  // This asks for the plan the clip has just used, so it must come from the cache and leave the
  // count at 2.
  auto plan_a = model->plan_for_frames(148);
  auto second = model->embed_clip(clip);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(model->cached_plan_count(), 2u);
  // Comparing the pointers shows that the same plan object is handed out, not an equal one built
  // again.
  EXPECT_EQ(plan_a.value(), model->plan_for_frames(148).value());
  // Exact equality is meant: reusing a plan must leave nothing behind from the previous run.
  EXPECT_EQ(first.value(), second.value());
}

TEST(SpeakerModel, FingerprintMatchesTheReferencePipeline) {
  auto model = load("miniature");
  ASSERT_TRUE(model);
  auto fp = model->embed_clip(fixtures::formula_clip(30000));
  ASSERT_TRUE(fp.ok()) << fp.error();
  const auto want = fixtures::read_f32("miniature.fingerprint_30000.f32");
  ASSERT_EQ(fp->size(), FINGERPRINT_DIM);
  float sum = 0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR((*fp)[k], want[k], 1e-4) << k;
    // The squares add up to the squared length, which is 1 for a normalised fingerprint.
    sum += (*fp)[k] * (*fp)[k];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-5);
}

TEST(SpeakerModel, ClipLengthsChooseTheStretch) {
  auto model = load("minimal");
  ASSERT_TRUE(model);
  // One sample below MIN_CLIP_SAMPLES, so the clip is refused before any plan is needed.
  auto short_clip = model->embed_clip(std::vector<float>(23999, 0.1f));
  ASSERT_FALSE(short_clip.ok());
  EXPECT_EQ(short_clip.error(), "clip too short: 23999 samples, need 24000");
  // Each length lands on its frame count's plan.
  struct Case {
    std::size_t n, plans;
  };
  // The limits fit windows of 400 samples every 160: (39920 - 400) / 160 + 1 = 248 frames and
  // (63920 - 400) / 160 + 1 = 398, while one sample less gives one frame less. The count stays at
  // 2 on reaching 248 frames because that plan dates from loading. The cases share one model and
  // so run in rising order; a long clip placed first would raise the counts after it.
  for (const Case& c : {Case{24000, 2}, Case{39919, 2}, Case{39920, 2}, Case{63919, 2},
                        Case{63920, 3}, Case{100000, 3}}) {
    auto fp = model->embed_clip(fixtures::formula_clip(c.n));
    ASSERT_TRUE(fp.ok()) << c.n << ": " << fp.error();
    EXPECT_EQ(model->cached_plan_count(), c.plans) << c.n;
  }
}

TEST(SpeakerModel, ACentredStretchIgnoresWhatLiesOutsideIt) {
  // 30000 samples: 186 frames fit, the 148-frame stretch starts at 3040 and
  // ends before 26960; changing samples outside it changes nothing.
  auto model = load("minimal");
  ASSERT_TRUE(model);
  auto clip = fixtures::formula_clip(30000);
  auto base = model->embed_clip(clip);
  // Centring skips (186 - 148) / 2 = 19 frames, or 19 * 160 = 3040 samples. The stretch covers 147
  // * 160 + 400 = 23920 samples, which ends it at 26960.
  for (std::size_t k = 0; k < 3040; ++k) clip[k] = 0.9f;
  for (std::size_t k = 26960; k < clip.size(); ++k) clip[k] = -0.9f;
  auto edited = model->embed_clip(clip);
  ASSERT_TRUE(base.ok() && edited.ok());
  // Exact equality also rules out any scaling or mean taken over the whole clip, since the edits
  // outside are large.
  EXPECT_EQ(base.value(), edited.value());
  // Sample 3040 is the first one inside, so changing it must show. Together with the edits up to
  // 3039 this fixes where the stretch starts.
  clip[3040] += 0.5f;
  EXPECT_NE(model->embed_clip(clip).value(), base.value());
}

TEST(SpeakerModel, BadOutputsGiveTheirErrors) {
  struct Case {
    const char* model;
    const char* error;
  };
  for (const Case& c : {Case{"zero_output", "model gave a zero or non-finite vector"},
                        Case{"overflow", "model gave a zero or non-finite vector"},
                        Case{"outputs_191", "model gave 191 numbers, expected 192"}}) {
    const std::string bytes = fixtures::read_bytes(fixture(std::string(c.model) + ".onnx"));
    // The digest comes from the file itself, so the checksum passes. Loading succeeds as well,
    // because the warm-up builds a plan without running it, and the bad output appears only in
    // embed_clip.
    auto model = load_voice_model(fixture(std::string(c.model) + ".onnx"), sha256_hex(bytes));
    ASSERT_TRUE(model.ok()) << c.model << ": " << model.error();
    auto fp = model.value()->embed_clip(fixtures::formula_clip(40000));
    ASSERT_FALSE(fp.ok()) << c.model;
    EXPECT_EQ(fp.error(), c.error);
  }
}

TEST(SpeakerModel, AShapeThatFitsOneFrameCountOnly) {
  const std::string bytes248 = fixtures::read_bytes(fixture("reshape_248_only.onnx"));
  auto model = load_voice_model(fixture("reshape_248_only.onnx"), sha256_hex(bytes248));
  ASSERT_TRUE(model.ok()) << model.error();
  auto fp = model.value()->embed_clip(fixtures::formula_clip(24000));
  // 24000 samples need the 148-frame plan, which this model can't give. The count of 1 below shows
  // that the failed build was not cached, and the longer clip then shows that the model still
  // works at 248 frames.
  ASSERT_FALSE(fp.ok());
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the engine's own detail after it open.
  EXPECT_EQ(fp.error().rfind("build plan for 148 frames: ", 0), 0u) << fp.error();
  EXPECT_EQ(model.value()->cached_plan_count(), 1u);
  EXPECT_TRUE(model.value()->embed_clip(fixtures::formula_clip(40000)).ok());

  const std::string bytes148 = fixtures::read_bytes(fixture("reshape_148_only.onnx"));
  // The same kind of mismatch at 248 frames is caught by the warm-up, so the model is refused at
  // load time.
  auto refused = load_voice_model(fixture("reshape_148_only.onnx"), sha256_hex(bytes148));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("build plan for 248 frames: ", 0), 0u) << refused.error();
}

TEST(SpeakerModel, LoadFailures) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("voice_model_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string good = fixtures::read_bytes(fixture("minimal.onnx"));
  const std::string digest = fixture_digest("minimal");

  std::string changed = good;
  // Flipping one bit keeps the length the same, so nothing but the digest can reveal the change.
  changed[changed.size() / 2] ^= 0x01;
  ASSERT_TRUE(write_file_atomically(dir / "changed.onnx", changed).ok());
  auto mismatch = load_voice_model(dir / "changed.onnx", digest);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "model checksum mismatch (got " + sha256_hex(changed).substr(0, 8) +
                                  ", want " + digest.substr(0, 8) + ")");

  ASSERT_TRUE(write_file_atomically(dir / "empty.onnx", "").ok());
  auto empty = load_voice_model(dir / "empty.onnx", digest);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("model checksum mismatch (got e3b0c442, want ", 0), 0u)
      << empty.error();

  const std::string garbage = fixtures::read_bytes(fixture("garbage.onnx"));
  // With its own digest the file passes the checksum and reaches the parser, whose error gets the
  // "parse model: " prefix.
  auto parse = load_voice_model(fixture("garbage.onnx"), sha256_hex(garbage));
  ASSERT_FALSE(parse.ok());
  EXPECT_EQ(parse.error().rfind("parse model: ", 0), 0u) << parse.error();

  auto missing = load_voice_model(dir / "missing.onnx", digest);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "read " + (dir / "missing.onnx").string());
  std::filesystem::remove_all(dir);
}

TEST(SpeakerModel, PathUnderTheResourceFolder) {
  EXPECT_FALSE(voice_model_path(std::nullopt).ok());
  // The path is only put together, so the folder need not exist.
  EXPECT_EQ(voice_model_path(std::filesystem::path("/opt/res")).value(),
            std::filesystem::path(
                "/opt/res/voice/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx"));
}

TEST(SpeakerModel, FoundBesideTheExecutableFirstThenInTheUsersDataFolder) {
  EXPECT_EQ(user_voice_model_dir(std::filesystem::path("/home/u/.local/share")),
            std::filesystem::path("/home/u/.local/share/talvoruna/voice"));
  EXPECT_FALSE(user_voice_model_dir(std::nullopt));
  EXPECT_FALSE(user_voice_model_dir(std::filesystem::path("relative/share")));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("speaker_model_find_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::filesystem::path res = dir / "bin" / "resources";
  const std::filesystem::path user = dir / "share" / "talvoruna" / "voice";
  const std::filesystem::path beside = res / "voice" / std::string(kVoiceModelFileName);
  const std::filesystem::path own = user / std::string(kVoiceModelFileName);
  struct Case {
    const char* name;
    bool in_resources;
    bool in_user_folder;
    std::optional<std::filesystem::path> found;
  };
  const std::vector<Case> cases = {
      {"in neither", false, false, std::nullopt},
      {"beside the executable only", true, false, beside},
      {"in the user's folder only", false, true, own},
      {"in both: the installed one", true, true, beside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty folders. Both folders exist in every case, so the results differ
    // only by which files are present.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(res / "voice");
    std::filesystem::create_directories(user);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the search. One byte will do, as the search doesn't check the content.
    if (c.in_resources) std::ofstream(beside) << "x";
    if (c.in_user_folder) std::ofstream(own) << "x";
    EXPECT_EQ(find_voice_model(res, user), c.found);
  }
  // A folder of the model's name is not the model; an unknown folder is
  // skipped.
  std::filesystem::remove_all(dir);
  // This makes the model's file name itself a directory, so the path exists but is not a regular
  // file, and the search must move on to the user's folder.
  std::filesystem::create_directories(beside);
  std::filesystem::create_directories(user);
  std::ofstream(own) << "x";
  EXPECT_EQ(find_voice_model(res, user), own);
  EXPECT_EQ(find_voice_model(std::nullopt, user), own);
  // With no user folder, the only candidate left is that directory, so nothing is found.
  EXPECT_FALSE(find_voice_model(res, std::nullopt));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::voice
