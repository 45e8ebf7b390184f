// Mixes one buffer of interleaved capture frames down to one mono float per
// frame: the mean of the frame's channels, summed in channel order in 32-bit
// float arithmetic from -0.0 and divided by the channel count.
//
// Runs inside the real-time capture callback: it reads the caller's buffer in
// place, allocates nothing and keeps nothing between buffers. A trailing short
// frame is summed over the samples it holds and still divided by the full
// channel count, so the missing channels count as silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tv::audio {

// The value one sample adds to a frame's sum.
inline float sample_value(float s) { return s; }
// Exact conversion, then 2^-15: -32768 -> -1.0, 32767 -> 0.999969482421875.
inline float sample_value(std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; }

template <class Sample>
class MonoFrames {
 public:
  // `channels` must be at least 1.
  MonoFrames(std::span<const Sample> samples, std::size_t channels)
      : pos_(samples.data()), remaining_(samples.size()), channels_(channels) {}

  // The next frame's mono sample, or nothing once the buffer is used up.
  std::optional<float> next() {
    if (remaining_ == 0) return std::nullopt;
    const std::size_t k = remaining_ < channels_ ? remaining_ : channels_;
    float sum = -0.0f;
    for (std::size_t i = 0; i < k; ++i) sum += sample_value(pos_[i]);
    pos_ += k;
    remaining_ -= k;
    return sum / static_cast<float>(channels_);
  }

 private:
  const Sample* pos_;
  std::size_t remaining_;
  std::size_t channels_;
};

using MonoFramesF32 = MonoFrames<float>;
using MonoFramesI16 = MonoFrames<std::int16_t>;

extern template class MonoFrames<float>;
extern template class MonoFrames<std::int16_t>;

}  // namespace tv::audio
