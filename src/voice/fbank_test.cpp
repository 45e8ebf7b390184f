#include "voice/fbank.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voice/voice_fixtures_for_test.h"

namespace tv::voice {
namespace {

TEST(Fbank, FrameCountsAtTheBoundaries) {
  struct Case {
    std::size_t n, frames;
  };
  for (const Case& c : {Case{0, 0}, Case{399, 0}, Case{400, 1}, Case{559, 1}, Case{560, 2},
                        Case{23920, 148}, Case{39920, 248}, Case{63920, 398}}) {
    std::vector<float> x(c.n, 0.25f);
    for (std::size_t k = 0; k < c.n; ++k)
      x[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
    EXPECT_EQ(compute_fbank(x.data(), c.n).size(), c.frames * FBANK_BINS) << c.n;
  }
}

TEST(Fbank, OneFrameNormalisesToZero) {
  std::vector<float> x(400);
  for (std::size_t k = 0; k < x.size(); ++k)
    x[k] = static_cast<float>(std::sin(0.3 * static_cast<double>(k)));
  for (float v : compute_fbank(x.data(), x.size())) EXPECT_EQ(v, 0.0f);
}

TEST(Fbank, ConstantAndSilenceGiveTheFloorThenZero) {
  // Mean removal makes every frame of a constant signal zero: every energy
  // is at the floor before the column means are taken, so all values end 0.
  for (float level : {0.0f, 0.5f, -0.125f}) {
    std::vector<float> x(4000, level);
    const auto out = compute_fbank(x.data(), x.size());
    ASSERT_EQ(out.size(), 23 * FBANK_BINS);
    for (float v : out) EXPECT_EQ(v, 0.0f) << level;
  }
}

TEST(Fbank, FiltersCoverTheBinsTheTableGives) {
  const auto filters = build_mel_filters();
  ASSERT_EQ(filters.size(), FBANK_BINS);
  EXPECT_EQ(filters[0].first_bin, 1u);
  EXPECT_EQ(filters[0].weights.size(), 2u);
  EXPECT_EQ(filters[1].first_bin, 2u);
  EXPECT_EQ(filters[1].weights.size(), 1u);
  EXPECT_EQ(filters[79].first_bin, 240u);
  EXPECT_EQ(filters[79].weights.size(), 16u);
  std::size_t total = 0;
  for (const auto& f : filters) total += f.weights.size();
  EXPECT_EQ(total, 501u);
}

TEST(Fbank, MatchesTheIndependentReferenceOnAChirpWithNoise) {
  const auto clip = fixtures::read_f32("chirp_noise_8000.f32");
  const auto want = fixtures::read_f32("chirp_noise_8000.fbank.f32");
  ASSERT_EQ(clip.size(), 8000u);
  const auto got = compute_fbank(clip.data(), clip.size());
  ASSERT_EQ(got.size(), want.size());
  double worst = 0;
  for (std::size_t k = 0; k < got.size(); ++k)
    worst = std::max(worst, std::fabs(double(got[k]) - want[k]));
  EXPECT_LT(worst, 1e-3);
}

}  // namespace
}  // namespace tv::voice
