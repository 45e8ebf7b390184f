// The JSON layer for the system's own files and replies: a strict reader
// (no byte-order mark, no duplicate key, no number out of range) over
// nlohmann's ordered_json, and the writers whose layout the files use.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::json {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects any reader accepts. Our own
// formats need fewer than ten levels; the limit keeps a hostile document
// from exhausting the stack in the recursive walks that copy, compare,
// write or destroy a parsed tree.
inline constexpr int kMaxJsonDepth = 64;

struct ParseOptions {
  // A leading UTF-8 byte-order mark is an error unless allowed.
  bool allow_bom = false;
};

// Parses one JSON document. Fails on a byte-order mark, on a key that occurs
// twice in one object, on a number that does not fit a double (1e999), and
// on anything nlohmann refuses. The error text says which.
Result<Json> parse_strict(std::string_view text, ParseOptions options = {});

// Why and where a strict parse stopped, for files whose damage is reported
// with a category and a place.
enum class ParseErrorKind {
  Syntax,  // not well-formed JSON, or text after the document
  Data,    // well-formed JSON that does not fit (a repeated key, a wrong type)
  Eof,     // the text ends inside a value
};
struct ParseFailure {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  std::string message;
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // bytes into that line of the last byte read
};
// "Syntax", "Data" or "Eof".
const char* parse_error_kind_name(ParseErrorKind kind);
// The line and column of the byte before `offset` (the last byte read).
void locate_offset(std::string_view text, std::size_t offset, ParseFailure& failure);

// As parse_strict; on failure also fills `failure` (when given).
Result<Json> parse_strict(std::string_view text, ParseOptions options, ParseFailure* failure);

// The lenient reader for messages that are not our files (page messages):
// nlohmann's own rules (a repeated key keeps the last value), but with the
// same nesting limit as the strict reader. Nesting beyond kMaxJsonDepth,
// in either reader, is an error naming the limit.
Result<Json> parse_bounded(std::string_view text);

// Both writers keep nlohmann's layout but write every floating-point number
// in its shortest round-trip form (nlohmann's digits are now and then one
// longer: 0.39905357921110157 for 0.3990535792111016).
// Two-space indented form, "key": value, no final newline.
std::string dump_pretty(const Json& value);
// The compact form: no blanks at all.
std::string dump_compact(const Json& value);

// The shortest text that reads back as `d`, in nlohmann's number layout:
// fixed from 1e-4 up to 15 integer digits, else "1e+16", "1e-05"; a whole
// value ends in ".0" (1.0, -0.0). Not a finite number: "null".
std::string shortest_number_text(double d);

// A 32-bit float as the double whose shortest text is the float's shortest
// text, so 0.1f is written "0.1" rather than "0.10000000149011612".
double float32_value(float f);

// The value as JSON, or null when there is none (the writers' form of an
// optional member that is always present).
Json value_or_null(const std::optional<std::string>& value);
Json value_or_null(const std::optional<std::uint64_t>& value);
Json value_or_null(const std::optional<bool>& value);

// Typed reads of one member of a parsed object, for the readers of records.
// A required member must be present with its type (null is no string); an
// optional one that is missing or null reads as nothing. Errors name the key.
// Unknown members are the caller's to ignore.
Status expect_object(const Json& value, std::string_view what);
// The member's value, or null when it is missing or null.
const Json* find_member(const Json& object, std::string_view key);
Result<std::string> required_string(const Json& object, std::string_view key);
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
Result<bool> required_bool(const Json& object, std::string_view key);
// Any JSON number; an integer reads as the same double.
Result<std::optional<double>> optional_f64(const Json& object, std::string_view key);
// A non-negative JSON integer only: a fraction, a sign or an exponent fails.
Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key);

}  // namespace tv::json
