// Reading standard base64 strictly (the encoder of images and uploads is
// platform/image_encoding.h's base64_encode).
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv {

// Strict standard base64: the RFC 4648 alphabet, canonical "=" padding, zero
// trailing bits, nothing else (no line breaks, no blanks). The error says
// what is wrong.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace tv
