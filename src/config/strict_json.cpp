/*
 * Parses JSON more strictly than nlohmann does by itself and offers small helpers to write values
 * and read members with clear errors. During a parse, a callback watches for duplicate keys and
 * numbers out of range, and a counting iterator records how far the reader got, so that errors
 * raised in the callback can be placed as well. Failures leave as a Result, with the kind,
 * message, line and column filled in when the caller asks for them. The member readers share one
 * lookup that treats null like an absent key.
 */
#include "config/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace tv::json {

namespace {

// Thrown from the parse callback, which has no other way to end the parse with a message;
// parse_strict catches it, so it does not reach callers.
struct StrictError {
  std::string text;
  ParseErrorKind kind;
};

// Walks the text for nlohmann's reader and remembers how far it has read,
// so that an error raised from the parse callback knows its place.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared by all copies of the iterator and points at a local of parse_strict, so an iterator
  // must not outlive that call.
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    // Copies can lag behind one another; only a step past the furthest place moves the mark.
    if (p > *furthest) *furthest = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

}  // namespace

const char* parse_error_kind_name(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::Syntax:
      return "Syntax";
    case ParseErrorKind::Data:
      return "Data";
    case ParseErrorKind::Eof:
      return "Eof";
  }
  // Reached only for a value outside the enumerators.
  return "Syntax";
}

void locate_offset(std::string_view text, std::size_t offset, ParseFailure& failure) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i + 1 < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  failure.line = line;
  failure.column = offset > line_start ? offset - line_start : 0;
}

Result<Json> parse_strict(std::string_view text, ParseOptions options) {
  return parse_strict(text, options, nullptr);
}

Result<Json> parse_strict(std::string_view text, ParseOptions options, ParseFailure* failure) {
  // Fills `failure` only when the caller passed one, and copies the message there before it is
  // moved into the error.
  auto fail = [&](ParseErrorKind kind, std::string message, std::size_t offset) -> Result<Json> {
    if (failure) {
      failure->kind = kind;
      failure->message = message;
      locate_offset(text, offset, *failure);
    }
    return err(std::move(message));
  };
  // Must come before the parse, since nlohmann skips a byte-order mark without a word.
  if (!options.allow_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail(ParseErrorKind::Syntax, "unexpected byte-order mark at the start of the document",
                1);
  }
  // One set of seen names per open object, innermost last. The same key may thus appear in a
  // parent and its child, or in two objects of one array, but not twice in one object.
  std::vector<std::set<std::string>> keys;
  auto callback = [&keys](int, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& k = parsed.get_ref<const std::string&>();
        // `second` is false when the name was already in the set. Without this check the later
        // value would silently replace the earlier one.
        if (!keys.empty() && !keys.back().insert(k).second)
          throw StrictError{"duplicate key \"" + k + "\"", ParseErrorKind::Data};
        break;
      }
      case Json::parse_event_t::value:
        if (parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
          throw StrictError{"number out of range", ParseErrorKind::Syntax};
        break;
      default:
        break;
    }
    return true;
  };
  const char* furthest = text.data();
  CountingIterator first{text.data(), &furthest};
  CountingIterator last{text.data() + text.size(), &furthest};
  try {
    return Json::parse(first, last, callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const StrictError& e) {
    // The distance from the start is the number of bytes read so far, which is the form
    // locate_offset expects.
    return fail(e.kind, e.text, static_cast<std::size_t>(furthest - text.data()));
  } catch (const Json::parse_error& e) {
    // parse_error derives from Json::exception, so this handler has to stand before the general
    // one.
    std::string what = e.what();
    // The reader stopped at the end of the text (inside a literal, a number
    // or an escape as well): the text was cut off rather than malformed.
    bool eof = e.byte > text.size() || what.find("unexpected end of input") != std::string::npos ||
               what.find("missing closing quote") != std::string::npos;
    // The reader counts the end of input as one more byte: "[1," has 3 bytes and fails at byte 4,
    // which makes it Eof. locate_offset brings that back to the text's size.
    return fail(eof ? ParseErrorKind::Eof : ParseErrorKind::Syntax, what, e.byte);
  } catch (const Json::exception& e) {
    // The general exception has no byte position, so the furthest place read stands in for it.
    return fail(ParseErrorKind::Syntax, e.what(), static_cast<std::size_t>(furthest - text.data()));
  }
}

// Text that is not valid UTF-8 (a file name or argument from the system) is
// written with U+FFFD in place of the bad bytes instead of throwing.
std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json value_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json value_or_null(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json value_or_null(const std::optional<bool>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Gives the double with the same short decimal form as the float. A plain cast of 0.1f would be
// written as 0.10000000149011612; to_chars yields "0.1", and reading that back gives 0.1.
double float32_value(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

namespace {

Error member_error(std::string_view key, std::string_view problem) {
  return err(std::string(problem) + " \"" + std::string(key) + "\"");
}

}  // namespace

Status expect_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return err("invalid type: expected " + std::string(what) + " object");
  return {};
}

// Returns a pointer into `object`, valid only while that object lives unchanged. Null counts as
// absent, so the required readers report it as a missing field and the optional ones return an
// empty value.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> required_string(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return member_error(key, "missing field");
  if (!v->is_string()) return member_error(key, "invalid type (expected a string) for");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return member_error(key, "invalid type (expected a string) for");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> required_bool(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return member_error(key, "missing field");
  if (!v->is_boolean()) return member_error(key, "invalid type (expected a boolean) for");
  return v->get<bool>();
}

// Whole numbers are accepted and converted to double.
Result<std::optional<double>> optional_f64(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return std::optional<double>{};
  if (!v->is_number()) return member_error(key, "invalid type (expected a number) for");
  return std::optional<double>{v->get<double>()};
}

Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return std::optional<std::uint64_t>{};
  // Refuses negative and fractional numbers instead of letting the conversion wrap or cut them.
  if (!v->is_number_unsigned())
    return member_error(key, "invalid type (expected an unsigned integer) for");
  return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
}

}  // namespace tv::json
