/*
 * Holds the resampler's output to a slow literal computation and to its own output under other
 * ways of splitting the input. The resampler value carries history and a count of outputs from one
 * call to the next, so a signal has to go through one value in order, and comparisons start from
 * freshly made ones. Further tests pin table sizes, history lengths and output counts for
 * particular rate pairs, which follow from the filter's half width measured in input samples.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

namespace tv {
namespace {

// Takes the resampler by value, so the caller's state stays untouched. `chunk` must be above zero
// or the loop would not advance; the last piece is whatever remains.
std::vector<float> run_in_chunks(Resampler r, const std::vector<float>& in, std::size_t chunk) {
  std::vector<float> out;
  for (std::size_t i = 0; i < in.size(); i += chunk) {
    std::size_t n = std::min(chunk, in.size() - i);
    auto part = resample_chunk(r, std::span<const float>(in.data() + i, n));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<float> tone(double freq, double rate, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / rate));
  return v;
}

// The conversion written out literally, one output at a time over the whole
// input, to hold the fast paths to the same values bit for bit.
std::vector<float> reference(std::uint32_t in_rate, std::uint32_t out_rate,
                             const std::vector<float>& in) {
  auto r = new_resampler(in_rate, out_rate);
  std::vector<float> hist = r.history;
  hist.insert(hist.end(), in.begin(), in.end());
  const std::int64_t start = r.history_start;
  std::vector<float> out;
  for (std::uint64_t t = 0;; ++t) {
    // Splitting the position into whole and remainder keeps the integer part exact. For 44100 to
    // 16000, t = 1 gives q = 2 and rem = 12100, so u = 2.75625.
    std::uint64_t q = r.in_rate * t / r.out_rate, rem = r.in_rate * t % r.out_rate;
    double u = static_cast<double>(rem) / static_cast<double>(r.out_rate) + static_cast<double>(q);
    auto last = static_cast<std::int64_t>(std::floor(u + r.half_width));
    auto first = static_cast<std::int64_t>(std::ceil(u - r.half_width));
    // Stops at the first output whose window reaches past the input. `start` is negative because
    // the history lies before input 0.
    if (last >= start + static_cast<std::int64_t>(hist.size())) break;
    float sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      // The table holds 128 steps per input sample; the fraction left over after `idx` blends two
      // neighbouring entries.
      double d = std::fabs(u - static_cast<double>(j)) * 128;
      auto idx = static_cast<std::size_t>(std::floor(d));
      float c = 0;
      if (idx + 1 < r.table.size()) {
        float f = static_cast<float>(d - static_cast<double>(idx));
        c = (1 - f) * r.table[idx] + f * r.table[idx + 1];
      }
      // Float addition depends on order, so bit-for-bit equality needs the taps summed from the
      // lowest index upwards.
      sum = sum + hist[static_cast<std::size_t>(j - start)] * c;
    }
    out.push_back(sum);
  }
  return out;
}

TEST(Resampler, MatchesTheLiteralConversionBitForBit) {
  for (std::uint32_t rate : {48000u, 96000u, 32000u, 44100u, 22050u}) {
    std::vector<float> in(rate / 5);
    std::uint32_t x = 12345;
    for (auto& v : in) {
      x = x * 1664525u + 1013904223u;
      // Unsigned wrap-around makes the noise repeatable. The top 24 bits fit a float exactly, and
      // the scaling puts them in [-1, 1).
      v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    auto want = reference(rate, 16000, in);
    auto got = run_in_chunks(new_resampler(rate, 16000), in, 441);
    ASSERT_EQ(got.size(), want.size()) << rate;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << rate << " " << i;
  }
}

TEST(Resampler, TableAndHistoryFor48kTo16k) {
  auto r = new_resampler(48000, 16000);
  EXPECT_EQ(r.half_width, 87.0);
  // 87 * 128 = 11136 steps plus two closing entries, which are the zeros checked below.
  ASSERT_EQ(r.table.size(), 11138u);
  EXPECT_EQ(r.table[0], 0.3125f);
  EXPECT_NEAR(r.table[128], 0.2645693f, 1e-6);
  EXPECT_EQ(r.table[11136], 0.0f);
  EXPECT_EQ(r.table[11137], 0.0f);
  EXPECT_EQ(r.history.size(), 87u);
  EXPECT_EQ(r.history_start, -87);
  EXPECT_EQ(std::accumulate(r.history.begin(), r.history.end(), 0.0f), 0.0f);
  EXPECT_EQ(new_resampler(96000, 16000).table.size(), 22274u);
}

TEST(Resampler, ChunkCountsFor48kIn480SampleChunks) {
  auto r = new_resampler(48000, 16000);
  std::vector<float> chunk(480, 0.25f);
  // Output t sits on input 3t and needs input 3t + 87. With inputs up to 479 that allows t = 0 to
  // 130, so 131 outputs.
  EXPECT_EQ(resample_chunk(r, chunk).size(), 131u);
  // The next output, t = 131, sits at 393 and reaches back to 306, so 480 - 306 = 174 samples must
  // be kept.
  EXPECT_EQ(r.history.size(), 174u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(resample_chunk(r, chunk).size(), 160u);
    EXPECT_EQ(r.history.size(), 174u);
  }
}

TEST(Resampler, ConstantInputSettlesNearUnityGain) {
  auto r = new_resampler(48000, 16000);
  auto out = resample_chunk(r, std::vector<float>(48000, 1.0f));
  ASSERT_GT(out.size(), 1000u);
  // The first output sits on input 0: only the taps at and after it see input.
  float half = 0;
  for (int j = 0; j <= 87; ++j) half += 1.0f * r.table[j * 128];
  EXPECT_FLOAT_EQ(out[0], half);
  // Windows stop touching the zero history from t = 29, where 3t - 87 = 0, so index 100 is well
  // inside the settled part.
  for (std::size_t i = 100; i < out.size(); ++i) ASSERT_NEAR(out[i], 1.00013f, 2e-5f) << i;
}

TEST(Resampler, Rate44100To16000) {
  auto r = new_resampler(44100, 16000);
  EXPECT_DOUBLE_EQ(r.half_width, 29.0 / 0.36281179138321995);
  EXPECT_NEAR(r.half_width, 79.93125, 1e-12);
  EXPECT_EQ(r.table.size(), 10234u);
  EXPECT_EQ(r.history.size(), 80u);
  EXPECT_EQ(r.history_start, -80);
  std::size_t total = 0;
  auto in = tone(440, 44100, 441);
  for (int i = 0; i < 10; ++i) total += resample_chunk(r, in).size();
  // Output t needs input floor(2.75625t + 79.93125). At t = 1571 that is 4410, one past the last
  // of 4410 inputs, so 0 to 1570 come out.
  EXPECT_EQ(total, 1571u);
}

TEST(Resampler, OutputIndependentOfChunking) {
  struct Case {
    std::uint32_t in_rate, out_rate;
  } cases[] = {{48000, 16000}, {44100, 16000}, {8000, 16000}, {22050, 16000}};
  for (auto c : cases) {
    auto in = tone(440, c.in_rate, 9600);
    auto whole = run_in_chunks(new_resampler(c.in_rate, c.out_rate), in, in.size());
    auto ones = run_in_chunks(new_resampler(c.in_rate, c.out_rate), in, 1);
    auto big = run_in_chunks(new_resampler(c.in_rate, c.out_rate), in, 4800);
    auto odd = run_in_chunks(new_resampler(c.in_rate, c.out_rate), in, 37);
    // Without this, results that were all empty would compare equal and prove nothing.
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(ones, whole) << c.in_rate;  // bit for bit
    EXPECT_EQ(big, whole) << c.in_rate;
    EXPECT_EQ(odd, whole) << c.in_rate;
  }
}

// The form that reuses the caller's vector gives the same values bit for
// bit, chunk by chunk, and leaves nothing of the vector's previous contents.
TEST(Resampler, ReusedOutputMatchesFreshOutput) {
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::size_t chunk;
  } cases[] = {{48000, 16000, 480},
               {48000, 16000, 37},
               {44100, 16000, 441},
               {8000, 16000, 80},
               {16000, 16000, 160}};
  for (auto c : cases) {
    auto in = tone(440, c.in_rate, 9600);
    Resampler fresh = new_resampler(c.in_rate, c.out_rate);
    Resampler reused = new_resampler(c.in_rate, c.out_rate);
    std::vector<float> out(7, 9.0f);  // stale contents the call must drop
    for (std::size_t i = 0; i < in.size(); i += c.chunk) {
      const std::span<const float> part(in.data() + i, std::min(c.chunk, in.size() - i));
      const auto want = resample_chunk(fresh, part);
      resample_chunk_into(reused, part, out);
      ASSERT_EQ(out, want) << c.in_rate << " chunk at " << i;
    }
    EXPECT_EQ(reused.produced, fresh.produced) << c.in_rate;
  }
}

TEST(Resampler, EqualRatesCopyAtOnce) {
  auto r = new_resampler(16000, 16000);
  std::vector<float> in = {0.1f, -0.2f, 0.3f, 1.5f};
  EXPECT_EQ(resample_chunk(r, in), in);
  EXPECT_EQ(resample_chunk(r, in), in);
  // Equal rates bypass the filter, so there is no delay and the output counter does not move.
  EXPECT_EQ(r.produced, 0u);
}

TEST(Resampler, UpsamplingUsesFullBandAndDoublesTheCount) {
  auto r = new_resampler(8000, 16000);
  EXPECT_EQ(r.half_width, 29.0);
  EXPECT_EQ(r.table[0], 0.9375f);
  std::vector<float> in(1000, 0.5f);
  auto first = resample_chunk(r, in);
  auto second = resample_chunk(r, in);
  EXPECT_EQ(second.size(), 2000u);
  // Output t needs input floor(t/2 + 29), so the first chunk of 1000 yields
  // outputs up to t = 2 * (999 - 29) + 1.
  EXPECT_EQ(first.size(), 1942u);
}

TEST(Resampler, EmptyChunkChangesNothingAndZeroRateCountsAsOne) {
  auto r = new_resampler(48000, 16000);
  auto before_start = r.history_start;
  EXPECT_TRUE(resample_chunk(r, {}).empty());
  EXPECT_EQ(r.history.size(), 87u);
  EXPECT_EQ(r.history_start, before_start);
  EXPECT_EQ(r.produced, 0u);

  // Both rates become 1, which makes them equal, so the input comes back unchanged.
  auto z = new_resampler(0, 0);
  EXPECT_EQ(z.in_rate, 1u);
  EXPECT_EQ(z.out_rate, 1u);
  std::vector<float> in = {0.5f};
  EXPECT_EQ(resample_chunk(z, in), in);
}

TEST(Resampler, ToneKeepsItsFrequency) {
  auto r = new_resampler(48000, 16000);
  auto out = resample_chunk(r, tone(440, 48000, 48000));
  // Count rising zero crossings over the settled part (one second minus the delay).
  int crossings = 0;
  for (std::size_t i = 200; i + 1 < out.size(); ++i)
    if (out[i] <= 0 && out[i + 1] > 0) ++crossings;
  // The loop compares size - 201 neighbouring pairs, each 1/16000 second apart. That is just under
  // a second, so one crossing more or less moves the result by about 1 Hz, within the tolerance.
  double secs = (out.size() - 201) / 16000.0;
  EXPECT_NEAR(crossings / secs, 440.0, 3.0);
}

}  // namespace
}  // namespace tv
