// The dictation's Opus encoder: 16 kHz, mono, the audio application mode,
// 16 kbit/s, one 20 ms frame (320 samples) per packet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/ogg_opus.h"
#include "runtime/result.h"

struct OpusEncoder;

namespace tv {

inline constexpr std::size_t kFrameSamples = 320;
inline constexpr std::size_t kOpusMaxPacket = 4000;
inline constexpr std::int32_t kOpusBitrate = 16000;

class OpusFrameEncoder {
 public:
  // Fails with "Failed to create Opus encoder: {}" or "Failed to set bitrate: {}".
  static Result<OpusFrameEncoder> create();

  // The encoder's lookahead in 16 kHz samples; 0 when it cannot be read.
  std::uint16_t lookahead() const { return lookahead_; }

  // Encodes one frame of 320 samples. Fails with the codec's error text.
  Result<OpusPacket> encode(std::span<const std::int16_t, kFrameSamples> frame);

 private:
  struct Free {
    void operator()(OpusEncoder* e) const;
  };
  std::unique_ptr<OpusEncoder, Free> enc_;
  std::uint16_t lookahead_ = 0;
  std::vector<std::uint8_t> scratch_;  // the codec's output room, reused
};

// The 16-bit value the encoder gets for a float sample: trunc(clamp(x) * 32767).
// A NaN from a misbehaving device becomes silence rather than an undefined
// conversion.
inline std::int16_t to_pcm16(float x) {
  if (x != x) return 0;
  x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  return static_cast<std::int16_t>(x * 32767.0f);
}

}  // namespace tv
