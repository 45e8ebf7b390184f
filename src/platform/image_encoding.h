// PNG and base64 encoders for images handed to the pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace tv {

// 8-bit RGBA rows, top to bottom, as a PNG (default compression and
// filtering, not interlaced). The error is the encoder's own text.
Result<std::string> encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height);

// Standard base64 (RFC 4648 alphabet, "=" padding), no line breaks.
std::string base64_encode(const std::string& bytes);

}  // namespace tv
