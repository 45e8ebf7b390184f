/*
 * Checks the strict_json writers and readers against three references: hand-written expected
 * texts, the digits of std::to_chars and nlohmann's own output. Number texts are reduced by
 * digits_of to sign, digits and exponent, so that layouts such as "1.0" and "1e+00" can be
 * compared, and read_back sends them through parse_strict to show that no bit was lost. The reader
 * tests give the same text to parse_strict and parse_bounded, comparing accepted trees with
 * Json::parse and refused ones by message, kind and position. The tests share no state, so they
 * may run in any order.
 */
#include "runtime/strict_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace tv::json {
namespace {

// The significant digits and decimal exponent of a number text ("1.25e+03",
// "0.00125", "125.0" all give 125 and the exponent of the last digit).
struct Digits {
  bool negative = false;
  std::string digits;
  int last_exponent = 0;
  bool operator==(const Digits&) const = default;
};

// Gathers all digits as if there were no point, then corrects the exponent for the places after
// it. "1.25e+03" gives digits 125 with two places after the point, so the last digit stands at 3 -
// 2 = 1. "125.0" first gives 1250 at -1, and dropping the zero makes it 125 at 0.
Digits digits_of(std::string_view text) {
  Digits d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  int exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp_text = text.substr(e + 1);
    // std::from_chars accepts a minus sign but no plus. With the plus left in, nothing would be
    // parsed, the exponent would stay 0 and "1e+16" would compare equal to "1".
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    text = text.substr(0, e);
  }
  int after_point = 0;
  bool seen_point = false;
  for (char c : text) {
    if (c == '.') {
      seen_point = true;
    } else {
      d.digits += c;
      if (seen_point) ++after_point;
    }
  }
  d.last_exponent = exponent - after_point;
  // Leading and trailing zeros carry no digits.
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.last_exponent;
  }
  // Zeros at the front can go without touching the exponent, which belongs to the last digit:
  // "0.00125" is 000125 at -5 and becomes 125 at -5.
  const auto lead = d.digits.find_first_not_of('0');
  d.digits = lead == std::string::npos ? "0" : d.digits.substr(lead);
  // Zero has no meaningful exponent, so it gets a fixed one and all its spellings compare equal.
  // The sign is kept, which still tells "-0.0" from "0.0".
  if (d.digits == "0") d.last_exponent = 0;
  return d;
}

// Scientific, since the plain form writes large whole values with all
// their exact digits (82997641148987392) when that is the shorter text.
std::string to_chars_text(double v) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so 64
  // are ample. std::to_chars writes no terminating NUL, hence the string is built up to res.ptr.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed parse yields
// NaN, which matches no finite value in same_double, so the caller's check fails as well.
double read_back(const std::string& text) {
  auto parsed = parse_strict(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->get<double>() : std::nan("");
}

// Compares bits because == would accept 0.0 for -0.0 and so hide a lost sign.
bool same_double(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(ShortestNumberText, WritesShortestDigitsInTheLibraryLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of each change of layout: 1e-4 stays fixed while 1e-05 takes an
  // exponent, and 999999999999999.0 stays fixed while 1e15, with its sixteenth integer digit, does
  // not. The smallest subnormal and the largest double mark the ends of the range.
  const Case cases[] = {
      {0.3990535792111016, "0.3990535792111016"},  // nlohmann: 0.39905357921110157
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-4, "0.0001"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {123456789012345.0, "123456789012345.0"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1234567890.125, "1234567890.125"},
      {5e-324, "5e-324"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {float32_value(0.5f), "0.5"},
      {float32_value(0.1f), "0.1"},
      {float32_value(0.7f), "0.7"},
      {float32_value(3.4028235e38f), "3.4028235e+38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = shortest_number_text(c.value);
    EXPECT_EQ(text, c.text);
    // A second opinion on the expected text in the table: std::to_chars promises the shortest
    // digits that round-trip, so a typing error in a row would show here.
    EXPECT_EQ(digits_of(text), digits_of(to_chars_text(c.value)));
    EXPECT_TRUE(same_double(read_back(text), c.value));
    EXPECT_EQ(dump_compact(Json(c.value)), text);
    EXPECT_EQ(dump_pretty(Json::array({c.value})), "[\n  " + text + "\n]");
  }
}

TEST(ShortestNumberText, NonFiniteIsNull) {
  for (double v :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(shortest_number_text(v), "null");
    // A key and value in nested braces make an object in nlohmann, so this checks the null inside
    // a document and not just as a bare text.
    EXPECT_EQ(dump_compact(Json{{"v", v}}), "{\"v\":null}");
  }
}

// Whenever the digits agree, the layout must be nlohmann's own; and nlohmann
// only ever differs by writing more digits.
TEST(ShortestNumberText, RandomDoublesReadBackAndAreNeverLongerThanTheLibrary) {
  // The fixed seed makes a failure repeatable with the same standard library. The engine's
  // sequence is set by the standard, but the distributions may differ between implementations.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> decade(-30, 30);
  int shorter = 0;
  for (int i = 0; i < 100000; ++i) {
    double v;
    switch (i % 3) {
      case 0:  // any bit pattern
        v = std::bit_cast<double>(rng());
        break;
      case 1:  // everyday magnitudes
        v = unit(rng) * std::pow(10.0, decade(rng));
        break;
      default:  // 32-bit values as the records hold them
        // The division is between integers, so the power runs from -10 to 10 and the product stays
        // well inside the range of a float.
        v = float32_value(static_cast<float>(unit(rng) * std::pow(10.0, decade(rng) / 3)));
    }
    // Raw bit patterns include infinities and NaNs, which have no number text to read back.
    if (!std::isfinite(v)) continue;
    const std::string ours = shortest_number_text(v);
    const std::string theirs = Json(v).dump();
    // ASSERT ends the test at the first bad value, where EXPECT could print a message for each of
    // the 100,000 rounds.
    ASSERT_TRUE(same_double(read_back(ours), v)) << ours;
    ASSERT_LE(ours.size(), theirs.size()) << ours << " vs " << theirs;
    // Equal digits leave layout as the one possible difference, so the texts must then match
    // exactly. With different digits the library's text is no guide, and std::to_chars decides
    // instead.
    if (digits_of(ours) == digits_of(theirs)) {
      ASSERT_EQ(ours, theirs);
    } else {
      ++shorter;
      ASSERT_EQ(digits_of(ours), digits_of(to_chars_text(v))) << ours;
    }
  }
  EXPECT_GT(shorter, 0);  // the case this writer exists for does come up
}

// Everything but floating-point numbers is written exactly as nlohmann does.
TEST(JsonWriters, LayoutMatchesTheLibraryWithoutFloats) {
  const Json docs[] = {
      Json(),
      Json(true),
      Json(-42),
      Json(std::numeric_limits<std::uint64_t>::max()),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json("text with \"quotes\", \\ and \n\t\x01 control"),
      Json("unicode \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4 and bad \xff\xfe bytes"),
      Json::array(),
      Json::object(),
      Json::parse(R"({"b": 1, "a": [1, 2, {"x": [], "y": {}}], "c": {"d": null, "e": false},
                      "": "", "k\u00e9y\n": [[[]], [{}], ["s"]], "n": -7})"),
      Json::array({Json::object(), Json::array(), 0, "", nullptr}),
      [] {  // every ASCII byte, NUL and the control characters among them
        // The string serves as a key and as a value, so both paths through the escaping are
        // covered. The second array element adds U+2028 and U+FFFF, valid UTF-8 that must come out
        // as the library writes it with ASCII escaping off.
        std::string all;
        for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
        return Json{{all, Json::array({all, all + "\xe2\x80\xa8 \xef\xbf\xbf end"})}};
      }(),
      Json::array({false, 0u, -1, std::numeric_limits<std::uint64_t>::max() - 1}),
  };
  for (const auto& doc : docs) {
    // The replace handler is needed even for the trace: with nlohmann's default handler, dump
    // throws on the document holding \xff\xfe. An indent of -1 selects the compact form.
    SCOPED_TRACE(doc.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(dump_pretty(doc), doc.dump(2, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(dump_compact(doc), doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  Json bad_key;
  // Puts bad bytes in a key as well as a value. \xff can occur nowhere in UTF-8, while \xc3 opens
  // a two-byte sequence that the end of the string cuts short, so an unfinished sequence must be
  // handled too.
  bad_key["bad \xff key"] = {{"inner", "v\xc3"}};
  EXPECT_EQ(dump_pretty(bad_key), bad_key.dump(2, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(dump_compact(bad_key), bad_key.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(JsonWriters, FloatsInsideNestedDocumentsUseTheShortestForm) {
  // A braced list becomes an object if each element is a pair starting with a string, and
  // otherwise an array. So "list" is an array of three numbers, while "inner" is an object.
  Json doc = {{"level", 0.3990535792111016},
              {"list", {1.0, float32_value(0.1f), 1e-05}},
              {"inner", {{"d", 1e16}}}};
  EXPECT_EQ(dump_compact(doc),
            R"({"level":0.3990535792111016,"list":[1.0,0.1,1e-05],"inner":{"d":1e+16}})");
  EXPECT_EQ(dump_pretty(doc),
            "{\n  \"level\": 0.3990535792111016,\n  \"list\": [\n    1.0,\n    0.1,\n"
            "    1e-05\n  ],\n  \"inner\": {\n    \"d\": 1e+16\n  }\n}");
  auto back = parse_strict(dump_pretty(doc));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
}

// Nesting is refused past the named limit by both readers, before a tree
// deep enough to exhaust the stack is built (100,000 levels would crash a
// recursive copy or destructor).
TEST(JsonNesting, RefusedBeyondTheLimitByBothReaders) {
  // The zero in the middle adds no level: two levels of brackets give "[[0]]". A count of
  // kMaxJsonDepth therefore lands exactly on the limit.
  const auto nested = [](int levels, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "0";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), true},
      {"arrays one past the limit", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects one past the limit", nested(kMaxJsonDepth + 1, "{\"a\":", "}"), false},
      {"100,000 levels under a key", "{\"zz\":" + nested(100000, "[", "]") + "}", false},
      {"100,000 levels, cut off", "{\"zz\":" + std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    auto strict = parse_strict(c.text);
    auto bounded = parse_bounded(c.text);
    EXPECT_EQ(strict.ok(), c.readable) << c.name;
    EXPECT_EQ(bounded.ok(), c.readable) << c.name;
    // The cut-off text is both too deep and unfinished, so it is held to being refused, without
    // fixing which of the two is reported.
    if (!c.readable && c.name.find("cut off") == std::string::npos) {
      EXPECT_NE(strict.error().find("nesting deeper than 64 levels"), std::string::npos)
          << c.name << ": " << strict.error();
      ParseFailure failure;
      EXPECT_FALSE(parse_strict(c.text, {}, &failure).ok());
      EXPECT_EQ(failure.kind, ParseErrorKind::Data) << c.name;
    }
  }
  // The lenient reader keeps nlohmann's rules otherwise.
  auto dup = parse_bounded(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ((*dup)["a"], 2);
  EXPECT_FALSE(parse_strict(R"({"a":1,"a":2})").ok());
}

// Both readers build the tree themselves while they check it: for every
// well-formed document it must be the library's own, members in their
// order, numbers in their kinds.
TEST(JsonReaders, BuildTheLibrarysTree) {
  // Objects in arrays in objects, long enough that every container grows
  // (and moves its elements) while its last element is being read.
  std::string long_list = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) long_list += ',';
    long_list += R"({"id":")" + std::to_string(i) + R"(","inner":{"list":[)" + std::to_string(i) +
                 R"(,{"x":[]}],"z":)" + std::to_string(-i) + R"(,"a":"\u00e9\n"},"last":[[],{}]})";
  }
  long_list += "]";
  const std::string docs[] = {
      "null",
      "true",
      "-0",
      "-0.0",
      "\"text\"",
      "[]",
      "{}",
      R"({"b":1,"a":{"b":2,"a":[3,{"b":4}]},"c":null})",
      R"({"a":{"b":1},"b":2})",
      R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3},{"a":4}]})",
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808, 1e-400, 1e308])",
      R"(  {"s":"\"\\\/\b\f\n\r\t\u0001\ud83c\udfa4", "": "", "k\u00e9y": "caf\u00e9"}  )",
      "[[[[[[[[[[{\"deep\":[[[[[1]]]]]}]]]]]]]]]]",
      long_list,
  };
  for (const auto& text : docs) {
    SCOPED_TRACE(text.substr(0, 60));
    const Json expected = Json::parse(text);
    auto strict = parse_strict(text);
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_EQ(*strict, expected);
    // nlohmann's == treats an integer and a float of equal value as the same, so the texts are
    // compared too: there 1 and 1.0 differ, as do the results of "-0" and "-0.0".
    EXPECT_EQ(strict->dump(), expected.dump()) << "members keep their order";
    auto bounded = parse_bounded(text);
    ASSERT_TRUE(bounded.ok()) << bounded.error();
    EXPECT_EQ(bounded->dump(), expected.dump());
  }
}

// What a refusal says and where it places itself, for the files whose
// damage is logged with a category and a place.
TEST(JsonReaders, RefusalsKeepTheirKindPlaceAndText) {
  struct Case {
    std::string text;
    ParseErrorKind kind;
    std::size_t line, column;
    std::string message;  // a part of it
    bool bounded_reads;   // the lenient reader takes it
  };
  using K = ParseErrorKind;
  // The column is that of the last byte read, which depends on how a token ends. In {"a":1,"a":2}
  // the repeated key is known at its closing quote, column 10. In {"n":1e999} the number ends when
  // the brace after it is read, so the place is column 11, one past the last digit.
  const Case cases[] = {
      {R"({"a":1,"a":2})", K::Data, 1, 10, "duplicate key \"a\"", true},
      {R"({"a":{"a":1},"a":2})", K::Data, 1, 16, "duplicate key \"a\"", true},
      {"{\n  \"a\": {\n    \"x\": 1,\n    \"x\": 2\n  }\n}", K::Data, 4, 7, "duplicate key \"x\"",
       true},
      {R"([{"k":1},{"k":2},{"k":3,"k":4}])", K::Data, 1, 27, "duplicate key \"k\"", true},
      {R"({"a":[{"b":[{"c":1,"c":2}]}]})", K::Data, 1, 22, "duplicate key \"c\"", true},
      {R"({"":1,"":2})", K::Data, 1, 8, "duplicate key \"\"", true},
      {R"({"n":1e999})", K::Syntax, 1, 11, "number overflow parsing '1e999'", false},
      {R"([-1e999])", K::Syntax, 1, 8, "number overflow", false},
      {"[1,\n2,\n3", K::Eof, 3, 1, "unexpected end of input", false},
      {R"({"a":"abc)", K::Eof, 1, 9, "missing closing quote", false},
      {R"({"a":tru)", K::Eof, 1, 8, "invalid literal", false},
      {R"({"a":"\u12)", K::Eof, 1, 10, "must be followed by 4 hex digits", false},
      {"", K::Eof, 1, 0, "unexpected end of input", false},
      {"  ", K::Eof, 1, 2, "unexpected end of input", false},
      {R"([1] x)", K::Syntax, 1, 5, "expected end of input", false},
      {"{\"a\":1}\n\n{", K::Syntax, 3, 1, "expected end of input", false},
      {R"({"a":nul,"b":1})", K::Syntax, 1, 9, "invalid literal", false},
      {"[1,2,]", K::Syntax, 1, 6, "unexpected ']'", false},
      {"[\"bad \xff byte\"]", K::Syntax, 1, 7, "ill-formed UTF-8 byte", false},
      {"\xEF\xBB\xBF[1]", K::Syntax, 1, 1, "byte-order mark", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParseFailure failure;
    auto strict = parse_strict(c.text, {}, &failure);
    ASSERT_FALSE(strict.ok());
    EXPECT_NE(strict.error().find(c.message), std::string::npos) << strict.error();
    EXPECT_EQ(failure.message, strict.error());
    // Comparing names makes a failure print words such as "Eof". One side is a std::string so that
    // the characters are compared and not two pointers.
    EXPECT_EQ(parse_error_kind_name(failure.kind), std::string(parse_error_kind_name(c.kind)));
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.column, c.column);
    auto bounded = parse_bounded(c.text);
    EXPECT_EQ(bounded.ok(), c.bounded_reads) << (bounded.ok() ? "" : bounded.error());
    if (!c.bounded_reads) {
      // Where both readers refuse a text they must use the same words, so a change to a message in
      // one has to reach the other.
      EXPECT_EQ(bounded.error(), strict.error());
    }
  }
  // The lenient reader's repeated key: the last value, in the first one's place.
  auto repeated = parse_bounded(R"({"a":1,"b":2,"a":{"c":[3]}})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->dump(), R"({"a":{"c":[3]},"b":2})");
}

}  // namespace
}  // namespace tv::json
