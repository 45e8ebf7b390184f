// UTF-8 text: checks, lossy conversion, code points and Unicode white space.
//
// Ill-formed input is read the way the Unicode standard recommends: the
// longest start of a sequence that could still have been valid (its
// "maximal subpart"), or else one byte, counts as one invalid unit. Lossy
// conversion replaces each such unit by U+FFFD, and counts and cuts treat it
// as one code point, so a cut never lands inside a valid sequence.
//
// Threads: plain functions, for any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One step through UTF-8: the unit starting at a byte.
struct Decoded {
  char32_t code_point = kReplacementChar;  // U+FFFD when not valid
  std::size_t length = 1;                  // bytes used, at least 1
  bool valid = false;
};

// The unit starting at byte `at` (which must lie inside `s`).
Decoded decode_at(std::string_view s, std::size_t at);

// The UTF-8 form of a code point (U+FFFD for a surrogate or past U+10FFFF).
std::string encode(char32_t code_point);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed unit replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The number of code points, an ill-formed unit counting as one.
std::size_t code_point_count(std::string_view s);

// The first `n` code points of `s` (all of it when shorter), in its own bytes.
std::string_view code_point_prefix(std::string_view s, std::size_t n);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and trailing white space; an ill-formed unit is not
// white space.
std::string_view trim_white_space(std::string_view s);

// True when `s` is empty or holds only white space.
bool is_blank(std::string_view s);

// `s` percent-encoded for a URL: the unreserved bytes (A-Z a-z 0-9 - . _ ~)
// and those in `also_plain` stay as they are; every other byte becomes %XX
// (upper-case hex).
std::string percent_encode(std::string_view s, std::string_view also_plain = {});

// The value of a hex digit (0-9, a-f, A-F), or -1 for any other byte: the
// "%XX" of a percent-encoded text.
int hex_digit_value(char c);

// `s` with A-Z turned into a-z and every other byte as it is (for protocol
// words: schemes, header names, key names), whatever the process locale.
std::string ascii_lower(std::string_view s);

}  // namespace tv::text
