/*
 * Reads and writes UTF-8 in plain functions that share no state. Checking, lossy conversion,
 * counting, cutting and trimming rest on decode_at, which reports the unit at a byte and how many
 * bytes it spans. That length is at least one even for ill-formed input, so a loop that advances
 * by it always ends. The percent-encoding, hex and lower-casing helpers work on single bytes and
 * never decode.
 */
#include "runtime/text.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace tv::text {

namespace {

std::size_t skip_ascii(std::string_view s, std::size_t i) {
  // Most text is ASCII: step over it eight bytes at a time.
  while (i + 8 <= s.size()) {
    std::uint64_t chunk;
    // Copied rather than read through a cast pointer, since this address may be unaligned.
    std::memcpy(&chunk, s.data() + i, sizeof chunk);
    // The mask tests the top bit of all eight bytes at once. On a hit `i` stays put, and the byte
    // loop below finds the exact position.
    if ((chunk & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

Decoded decode_at(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(at);
  if (c < 0x80) return {c, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (at + k >= s.size()) break;
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // A byte that breaks the sequence is not counted in `k`, so it starts the next unit: E2 82 78
  // gives an invalid unit of length 2, then "x".
  if (k == need + 1) return {cp, k, true};
  return {kReplacementChar, k, false};
}

std::string encode(char32_t cp) {
  // Replaced before the size is chosen, so a bad value takes the three-byte branch.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+00E9, 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
    const Decoded d = decode_at(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  // Only a first guess: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t ascii_end = skip_ascii(s, i);
    out.append(s.substr(i, ascii_end - i));
    i = ascii_end;
    // decode_at must not be called at the end of the text.
    if (i == s.size()) break;
    const Decoded d = decode_at(s, i);
    if (d.valid)
      out.append(s.substr(i, d.length));
    else
      out.append(kReplacementUtf8);
    i += d.length;
  }
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).length) ++n;
  return n;
}

std::string_view code_point_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += decode_at(s, i).length;
  return s.substr(0, i);
}

bool is_white_space(char32_t c) {
  // The range check comes first because UChar32 is signed and a huge value would turn negative.
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const Decoded d = decode_at(s, start);
    if (!d.valid || !is_white_space(d.code_point)) break;
    start += d.length;
  }
  // Every white space character is at most three bytes long; walk back to
  // the start of the last unit and check that it decodes to exactly the rest.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t at = end - 1;
    while (at > start && end - at < 4 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    const Decoded d = decode_at(s, at);
    // The length check keeps stray bytes: in "a", space, 80, the walk back lands on the space,
    // which decodes to one byte rather than two, so trimming stops.
    if (!d.valid || at + d.length != end || !is_white_space(d.code_point)) break;
    end = at;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view s, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that `c >> 4` is a valid index for bytes from 0x80 up.
  for (unsigned char c : s) {
    // NUL is encoded as %00 even when `also_plain` contains it.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       (c != 0 && also_plain.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tv::text
