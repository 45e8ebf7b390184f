/*
 * Checks the filterbank features from three sides: how many rows come out for a given sample
 * count, inputs whose answer is known beforehand, and closeness to values computed by other means.
 * Those values come from a stored reference for one clip and, for synthetic signals, from a slow
 * double precision computation written out below. That slow path takes its filters and its frame
 * count from the library, so it cannot notice a mistake in either; the filter layout and the
 * counts have tests of their own.
 */
#include "voice/fbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "voice/voice_fixtures_for_test.h"

namespace tv::voice {
namespace {

TEST(Fbank, FrameCountsAtTheBoundaries) {
  struct Case {
    std::size_t n, frames;
  };
  // One window needs 400 samples and each further frame 160 more: 559 leaves 159 over and stays at
  // one frame, 560 makes two. For 63920 the count is (63920 - 400) / 160 + 1 = 398.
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
  // With a single row each column's mean is the value itself, so the subtraction must give exactly
  // zero, with no tolerance.
  for (float v : compute_fbank(x.data(), x.size())) EXPECT_EQ(v, 0.0f);
}

TEST(Fbank, ConstantAndSilenceGiveTheFloorThenZero) {
  // Mean removal makes every frame of a constant signal zero: every energy
  // is at the floor before the column means are taken, so all values end 0.
  for (float level : {0.0f, 0.5f, -0.125f}) {
    std::vector<float> x(4000, level);
    const auto out = compute_fbank(x.data(), x.size());
    // (4000 - 400) / 160 is 22 with a remainder, so 23 frames.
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

// The features computed the plain way, in double precision throughout: a
// direct transform of each frame, every filter as a dense row, the library's
// logarithm. Slow, and independent of the fast path's transform, lanes and
// logarithm.
std::vector<double> plain_fbank(const std::vector<float>& x) {
  const std::size_t frames = fbank_frame_count(x.size());
  const auto filters = build_mel_filters();
  std::vector<double> cosines(512), sines(512);
  for (std::size_t k = 0; k < 512; ++k) {
    cosines[k] = std::cos(2 * M_PI * static_cast<double>(k) / 512.0);
    sines[k] = std::sin(2 * M_PI * static_cast<double>(k) / 512.0);
  }
  std::vector<double> out(frames * FBANK_BINS);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* s = x.data() + f * kFrameShift;
    double mean = 0;
    for (std::size_t i = 0; i < kFrameLength; ++i) mean += s[i];
    mean /= static_cast<double>(kFrameLength);
    std::vector<double> d(kFrameLength), w(kFrameLength);
    for (std::size_t i = 0; i < kFrameLength; ++i) d[i] = (s[i] - mean) * 32768.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      const double window = std::pow(0.5 - 0.5 * std::cos(2 * M_PI * double(i) / 399.0), 0.85);
      // Pre-emphasis subtracts 0.97 of the previous sample. The first sample has none before it
      // and uses itself, which leaves 0.03 of its value.
      w[i] = (d[i] - 0.97 * d[i == 0 ? 0 : i - 1]) * window;
    }
    // Bins 0 to 255 are enough: the last filter starts at bin 240 with 16 weights and so ends at
    // 255.
    std::vector<double> power(256);
    for (std::size_t k = 0; k < 256; ++k) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < kFrameLength; ++i) {
        // The angle repeats every 512 steps, so i * k can be reduced to an index into one period
        // of the tables.
        re += w[i] * cosines[(i * k) % 512];
        im -= w[i] * sines[(i * k) % 512];
      }
      power[k] = re * re + im * im;
    }
    for (std::size_t m = 0; m < FBANK_BINS; ++m) {
      double e = 0;
      for (std::size_t j = 0; j < filters[m].weights.size(); ++j)
        e += filters[m].weights[j] * power[filters[m].first_bin + j];
      // The floor, 2^-23, keeps the logarithm finite when a filter gathers no energy.
      out[f * FBANK_BINS + m] = std::log(std::max(e, 1.1920928955078125e-07));
    }
  }
  for (std::size_t m = 0; m < FBANK_BINS && frames > 0; ++m) {
    double mean = 0;
    for (std::size_t f = 0; f < frames; ++f) mean += out[f * FBANK_BINS + m];
    mean /= static_cast<double>(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f * FBANK_BINS + m] -= mean;
  }
  return out;
}

TEST(Fbank, MatchesThePlainComputationOnSilenceTonesAndNoise) {
  // Frames are computed several at a time: the counts take in a single
  // frame and groups that end part-filled. A clean tone's upper bins hold
  // only the input's own rounding, so a transform in lower precision
  // shows there first.
  std::uint32_t seed = 12345;
  // The generator's state is captured by reference and runs on from call to call, so the two noise
  // cases draw different stretches of one sequence. The top 24 bits are scaled to the range from
  // -0.5 up to but not including 0.5; the sample index is ignored.
  const auto noise = [&seed](std::size_t) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  struct Case {
    const char* name;
    std::size_t frames;
    std::function<double(std::size_t)> sample;
  };
  const Case cases[] = {
      {"silence", 5, [](std::size_t) { return 0.0; }},
      {"tone", 1, [](std::size_t k) { return 0.4 * std::sin(0.1727 * double(k)); }},
      {"tone", 6, [](std::size_t k) { return 0.4 * std::sin(0.1727 * double(k)); }},
      {"tone on an offset", 9,
       [](std::size_t k) { return 0.3 + 0.05 * std::sin(0.0707 * double(k) + 1.0); }},
      {"voiced", 13,
       [](std::size_t k) {
         const double i = double(k);
         return 0.3 * std::sin(2 * M_PI * 180.0 * i / 16000.0) +
                0.2 * std::sin(2 * M_PI * 410.0 * i / 16000.0) +
                0.1 * std::sin(2 * M_PI * 1330.0 * i / 16000.0);
       }},
      {"noise", 7, noise},
      {"quiet noise", 4, [&](std::size_t k) { return 1e-4 * noise(k); }},
  };
  for (const Case& c : cases) {
    // The 37 extra samples fall short of another 160 sample shift, so the frame count stays as
    // asked: 437 samples still give one frame.
    std::vector<float> x(kFrameLength + (c.frames - 1) * kFrameShift + 37);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(c.sample(k));
    const auto want = plain_fbank(x);
    const auto got = compute_fbank(x.data(), x.size());
    ASSERT_EQ(got.size(), want.size()) << c.name;
    double worst = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
      worst = std::max(worst, std::fabs(double(got[k]) - want[k]));
    EXPECT_LT(worst, 2e-5) << c.name << " over " << c.frames << " frames";
  }
}

}  // namespace
}  // namespace tv::voice
