/*
 * Decodes four characters at a time into a 24-bit number and cuts up to three bytes from it,
 * refusing text that is not the canonical form; empty text gives an empty string.
 */
#include "runtime/base64.h"

#include <cstdint>

namespace tv {

Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4) return err("base64 length is not a multiple of 4");
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t k = 0; k < text.size(); k += 4) {
    const bool last = k + 4 == text.size();
    int pad = 0;
    // "TQ==" counts 2 and "TWE=" counts 1. In "TQ=A" nothing counts as padding, so value() rejects
    // the '='.
    if (last) pad = (text[k + 3] == '=') + (text[k + 2] == '=' && text[k + 3] == '=');
    int v[4];
    for (int j = 0; j < 4 - pad; ++j) {
      v[j] = value(text[k + j]);
      if (v[j] < 0) return err("invalid base64 character");
    }
    for (int j = 4 - pad; j < 4; ++j) v[j] = 0;
    // Two characters carry 12 bits for one byte, so the low four must be zero: 'Q' is 16 and
    // passes, 'R' is 17 and fails.
    if (pad == 2 && (v[1] & 15)) return err("base64 trailing bits are not zero");
    if (pad == 1 && (v[2] & 3)) return err("base64 trailing bits are not zero");
    const std::uint32_t n =
        std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

}  // namespace tv
