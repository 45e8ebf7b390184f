// Wraps 20 ms Opus packets (16 kHz mono) into one in-memory Ogg Opus file:
// an "OpusHead" page, an "OpusTags" page, then the audio pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace tv {

using OpusPacket = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kOpusSampleRate = 16000;
inline constexpr std::int64_t kGranulePerPacket = 960;  // 20 ms at 48 kHz

// `lookahead` is the encoder's lookahead in 16 kHz samples; the pre-skip is
// three times that in 48 kHz samples. Each call picks a fresh stream serial.
Result<std::string> encode_ogg_opus(const std::vector<OpusPacket>& packets,
                                    std::uint16_t lookahead);

// The 19-byte identification header and the 25-byte comment header.
std::string opus_head(std::uint16_t pre_skip);
std::string opus_tags();

}  // namespace tv
