#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/strict_json.h"

namespace tv::text {
namespace {

constexpr std::string_view R = kReplacementUtf8;

std::string operator""_s(const char* s, std::size_t n) { return std::string(s, n); }

// `n` replacement characters.
std::string reps(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += R;
  return out;
}

// One table for every reading of UTF-8: whether it is valid, its lossy form
// and its code-point count.
TEST(Utf8Text, ChecksConversionAndCounts) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
    std::size_t count;
  } cases[] = {
      {"", true, "", 0},
      {"plain ascii, longer than eight bytes", true, "plain ascii, longer than eight bytes", 36},
      {"h\xC3\xA9llo", true, "h\xC3\xA9llo", 5},
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC", 1},  // U+20AC
      {"a\xF0\x9F\x98\x80"
       "b",
       true,
       "a\xF0\x9F\x98\x80"
       "b",
       3},                                                // U+1F600
      {"\xEF\xBF\xBF", true, "\xEF\xBF\xBF", 1},          // U+FFFF, a noncharacter
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", 1},  // U+10FFFF
      {"\0x"_s, true, "\0x"_s, 2},
      // A lone continuation byte, and bytes that never start a sequence.
      {"a\x80z", false, "a" + reps(1) + "z", 3},
      {"\xFF\xFE", false, reps(2), 2},
      // Overlong forms: each byte is its own unit.
      {"\xC0\xAF", false, reps(2), 2},
      {"\xE0\x80\xAF", false, reps(3), 3},
      {"\xF0\x80\x80\xAF", false, reps(4), 4},
      // A surrogate and a code point past U+10FFFF.
      {"\xED\xA0\x80", false, reps(3), 3},
      {"\xF4\x90\x80\x80", false, reps(4), 4},
      // A sequence cut short is one unit, then what follows.
      {"\xE2\x82"
       "x",
       false, reps(1) + "x", 2},
      {"\xF0\x9F\x98", false, reps(1), 1},
      {"\xE2\x82\xE2\x82\xAC", false, reps(1) + "\xE2\x82\xAC", 2},
      // Long text: a bad byte after the first eight is still found.
      {"0123456789\xC3", false, "0123456789" + reps(1), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    EXPECT_EQ(code_point_count(c.in), c.count);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
    // The JSON writers replace what cannot be written in the same way.
    if (!c.valid) {
      EXPECT_EQ(json::dump_compact(json::Json(c.in)), '"' + c.lossy + '"');
    }
  }
}

TEST(Utf8Text, DecodeGivesTheCodePointAndItsLength) {
  struct Case {
    std::string in;
    char32_t cp;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE3\x80\x80", 0x3000, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF0\x9F", kReplacementChar, 2, false},
      {"\x80", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    auto d = decode_at(c.in, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(d.code_point), static_cast<std::uint32_t>(c.cp)) << c.in;
    EXPECT_EQ(d.length, c.length) << c.in;
    EXPECT_EQ(d.valid, c.valid) << c.in;
  }
  for (char32_t cp : {U'a', char32_t{0xE9}, char32_t{0x3000}, char32_t{0x1F600}})
    EXPECT_EQ(static_cast<std::uint32_t>(decode_at(encode(cp), 0).code_point),
              static_cast<std::uint32_t>(cp));
  EXPECT_EQ(encode(0xD800), R);
  EXPECT_EQ(encode(0x110000), R);
}

TEST(Utf8Text, PrefixCutsWholeCodePoints) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"ab", 300, "ab"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98\x80"
       "b",
       1, "a"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"abc", 0, ""},
      {"", 5, ""},
      // A broken sequence is one unit: kept or dropped whole.
      {"\xE2\x82"
       "xy",
       1, "\xE2\x82"},
      {"\xE2\x82"
       "xy",
       2, "\xE2\x82x"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_point_prefix(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(Utf8Text, WhiteSpaceIsUnicodes) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white)
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Zero-width and format characters are not White_Space.
  const char32_t other[] = {U'a',   0x00,   0x1C,   0x200B,  0x180E,
                            0x2060, 0xFEFF, 0xFFFD, 0x1F600, 0x110000};
  for (char32_t c : other)
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Utf8Text, TrimAndBlank) {
  struct Case {
    std::string in;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {"word", "word"},
      {"  two words \t\n", "two words"},
      {"\xE3\x80\x80word\xC2\xA0", "word"},  // U+3000, U+00A0
      {"\xE2\x80\xA8"
       "a b"
       "\xE2\x80\x89",
       "a b"},                               // U+2028, U+2009
      {"\xC2\x85x\xC2\x85", "x"},            // U+0085
      {" \xE2\x80\x8Bx ", "\xE2\x80\x8Bx"},  // U+200B stays
      {" \t \xE3\x80\x80 ", ""},
      // Ill-formed bytes are not white space and stop the trim.
      {" \x80 ", "\x80"},
      {"a \xE3\x80", "a \xE3\x80"},
      {"\xA0 x", "\xA0 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.trimmed) << testing::PrintToString(c.in);
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << testing::PrintToString(c.in);
  }
}

TEST(TextUtf8, RecordingTextSamples) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"));
  for (const char* bad :
       {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x9c"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(TextPercentEncode, UnreservedBytesAndTheCallersOwnStayPlain) {
  struct Case {
    std::string_view in, also_plain, out;
  };
  const Case cases[] = {
      {"abc-XYZ_09.~", "", "abc-XYZ_09.~"},
      {"a b/c?d=e&f#g%", "", "a%20b%2Fc%3Fd%3De%26f%23g%25"},
      {"/home/user/My Calls/x.ogg", "/", "/home/user/My%20Calls/x.ogg"},
      {"\xC3\xA9\xFF", "", "%C3%A9%FF"},
      {std::string_view("a\0b", 3), "", "a%00b"},
      {"", "/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.also_plain), c.out) << c.in;
}

TEST(TextHexDigit, DigitsAndBothLetterCasesOnly) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC3', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << int(c);
}

TEST(TextAsciiLower, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("TalVoRuna://Auth"), "talvoruna://auth");
  EXPECT_EQ(ascii_lower("Content-Type: 1Z"), "content-type: 1z");
  // Bytes past ASCII (here "É" and an ill-formed byte) stay as they are.
  EXPECT_EQ(ascii_lower("\xC3\x89X\xFF"), "\xC3\x89x\xFF");
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace tv::text
