/*
 * Feeds small interleaved buffers through the mixer and compares every output value, including its
 * sign when it is zero. The cases for float and 16-bit input share two helpers, one that drains a
 * buffer and one that compares. Expected values are worked out in the same float order as the
 * mixer, since another order could round differently.
 */
#include "audio/downmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tv::audio {
namespace {

// Collects frames until the mixer reports the end, then asks once more: a used-up buffer must keep
// giving nothing.
template <class S>
std::vector<float> mix(const std::vector<S>& samples, std::size_t channels) {
  MonoFrames<S> frames(samples, channels);
  std::vector<float> out;
  while (auto v = frames.next()) out.push_back(*v);
  EXPECT_FALSE(frames.next().has_value()) << "the end repeats";
  return out;
}

// Bitwise comparison, so that -0.0 and +0.0 differ and NaN equals NaN.
void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
  // Stops this helper on a length mismatch, before the loop could index past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "value " << i << " is " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "value " << i;
      // The comparison above takes -0.0 and +0.0 as equal; only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << "sign of value " << i;
    }
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The zero cases pin the -0.0 start of the sum: from +0.0, two negative zeros would give +0.0.
// Seven samples in three channels make frames of 3, 3 and 1, the last still divided by 3.
TEST(Downmix, FloatFrames) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> want;
  } cases[] = {
      {"empty", {}, 2, {}},
      {"stereo mean", {0.5f, 0.25f, -1.0f, 1.0f}, 2, {0.375f, 0.0f}},
      {"no clipping", {1.5f, 1.5f}, 2, {1.5f}},
      {"mono unchanged", {0.1f, -0.7f, 3.0f}, 1, {0.1f, -0.7f, 3.0f}},
      {"positive zeros", {0.0f, 0.0f}, 2, {0.0f}},
      {"negative zeros", {-0.0f, -0.0f}, 2, {-0.0f}},
      {"mixed zeros", {-0.0f, 0.0f}, 2, {0.0f}},
      {"nan", {kNaN, 1.0f}, 2, {kNaN}},
      {"both infinities", {kInf, -kInf}, 2, {kNaN}},
      {"one infinity", {-kInf, 5.0f}, 2, {-kInf}},
      {"3 x 7 with a short frame",
       {0.3f, 0.6f, 0.9f, -0.3f, -0.6f, -0.9f, 0.9f},
       3,
       {(0.3f + 0.6f + 0.9f) / 3.0f, (-0.3f + -0.6f + -0.9f) / 3.0f, 0.9f / 3.0f}},
      // Summed in channel order and rounded at each step: (1e8 + 1) - 1e8 is 0, not 1.
      {"channel order", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(mix(c.in, c.channels), c.want);
  }
}

TEST(Downmix, DividesRatherThanMultipliesByReciprocal) {
  // 3 * (1/3) and 3 / 3 differ for some values; check against a true division.
  std::vector<float> in{0.7f, 0.7f, 0.7f};
  // Starts and adds just as the mixer does, so only the final division is under test.
  float sum = -0.0f;
  for (float v : in) sum += v;
  expect_same(mix(in, 3), {sum / 3.0f});
}

// For "half and zero", 16384 * 2^-15 is 0.5, and (0.5 + 0) / 2 is 0.25. An integer zero converts
// to +0.0, which turns the -0.0 start positive.
TEST(Downmix, SixteenBitFrames) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> in;
    std::size_t channels;
    std::vector<float> want;
  } cases[] = {
      {"empty", {}, 1, {}},
      {"max", {32767, 32767}, 2, {0.999969482421875f}},
      {"min", {-32768, -32768}, 2, {-1.0f}},
      {"half and zero", {16384, 0}, 2, {0.25f}},
      {"mono scaled", {1, -1, 32767, -32768}, 1, {0x1p-15f, -0x1p-15f, 0.999969482421875f, -1.0f}},
      {"zeros give positive zero", {0, 0}, 2, {0.0f}},
      {"3 x 7 with a short frame",
       {300, 600, 900, -32768, 0, 32767, 3000},
       3,
       {(300 * 0x1p-15f + 600 * 0x1p-15f + 900 * 0x1p-15f) / 3.0f,
        (-1.0f + 0.0f + 0.999969482421875f) / 3.0f, (3000 * 0x1p-15f) / 3.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(mix(c.in, c.channels), c.want);
  }
}

}  // namespace
}  // namespace tv::audio
