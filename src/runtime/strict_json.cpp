#include "runtime/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "runtime/text.h"

namespace tv::json {

namespace {

// Walks the text for nlohmann's reader and remembers how far it has read,
// so that a refusal from the tree builder knows its place.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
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

// Builds the tree from nlohmann's reading events, as its own plain parse
// does, and checks each event as it comes: the nesting at every container's
// start and, when strict, a key repeated in the object being read and a
// number out of range. Every event costs the same however many values came
// before it, so the reading time grows with the text alone. (nlohmann's
// callback reader, the easy way to such checks, looks through the whole
// parent container at the end of every object: an array of many objects
// takes quadratic time.)
class TreeBuilder {
 public:
  struct Refusal {
    ParseErrorKind kind = ParseErrorKind::Syntax;
    std::string message;
    // Where the reader stopped; unset: as far as the text was read.
    std::optional<std::size_t> offset;
  };

  TreeBuilder(Json& root, bool strict) : root_(root), strict_(strict) {}

  const std::optional<Refusal>& refusal() const { return refusal_; }

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    if (strict_ && !std::isfinite(value))
      return refuse(ParseErrorKind::Syntax, "number out of range");
    return place(value) != nullptr;
  }
  // The reader's own buffers are cleared before they are used again, so
  // their contents may be taken.
  bool string(Json::string_t& value) { return place(std::move(value)) != nullptr; }
  bool binary(Json::binary_t& value) { return place(std::move(value)) != nullptr; }

  bool start_object(std::size_t /*elements*/) { return open(Json::value_t::object); }
  bool key(Json::string_t& key) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [member, added] = members.emplace(std::move(key), Json());
    // The lenient reader keeps nlohmann's rule: the last value wins, in the
    // place of the first.
    if (!added && strict_)
      return refuse(ParseErrorKind::Data, "duplicate key \"" + member->first + "\"");
    member_ = &member->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& error) {
    std::string what = error.what();
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&error)) {
      // The reader stopped at the end of the text (inside a literal, a
      // number or an escape as well): the text was cut off rather than
      // malformed.
      const bool eof = what.find("unexpected end of input") != std::string::npos ||
                       what.find("missing closing quote") != std::string::npos;
      refusal_ = Refusal{eof ? ParseErrorKind::Eof : ParseErrorKind::Syntax, std::move(what),
                         syntax->byte};
    } else {
      // A number beyond the range of a double ("number overflow").
      refusal_ = Refusal{ParseErrorKind::Syntax, std::move(what), std::nullopt};
    }
    return false;
  }

 private:
  bool refuse(ParseErrorKind kind, std::string message) {
    refusal_ = Refusal{kind, std::move(message), std::nullopt};
    return false;
  }

  // Puts a value where the reader stands: the document itself, the next
  // element of the open array, or the member whose key came last. Nothing
  // is ever added to a container while a value inside it is open, so the
  // pointers kept in open_ stay valid.
  template <class Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  // The refusal comes before the tree grows deeper than the limit.
  bool open(Json::value_t type) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth))
      return refuse(ParseErrorKind::Data,
                    "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    open_.push_back(place(type));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  const bool strict_;
  std::vector<Json*> open_;  // the containers being read, outermost first
  Json* member_ = nullptr;   // the member whose value comes next
  std::optional<Refusal> refusal_;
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

namespace {

Result<Json> parse_checked(std::string_view text, ParseOptions options, ParseFailure* failure,
                           bool strict) {
  auto fail = [&](ParseErrorKind kind, std::string message, std::size_t offset) -> Result<Json> {
    if (failure) {
      failure->kind = kind;
      failure->message = message;
      locate_offset(text, offset, *failure);
    }
    return err(std::move(message));
  };
  if (!options.allow_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail(ParseErrorKind::Syntax, "unexpected byte-order mark at the start of the document",
                1);
  }
  const char* furthest = text.data();
  CountingIterator first{text.data(), &furthest};
  CountingIterator last{text.data() + text.size(), &furthest};
  const auto read_so_far = [&] { return static_cast<std::size_t>(furthest - text.data()); };
  Json root;
  TreeBuilder builder(root, strict);
  try {
    if (Json::sax_parse(first, last, &builder, Json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false))
      return root;
  } catch (const std::bad_alloc&) {
    return fail(ParseErrorKind::Data, "out of memory", read_so_far());
  } catch (const Json::exception& e) {
    return fail(ParseErrorKind::Syntax, e.what(), read_so_far());
  }
  const auto& refusal = builder.refusal();
  if (!refusal) return fail(ParseErrorKind::Syntax, "unreadable JSON", read_so_far());
  std::size_t offset = refusal->offset.value_or(read_so_far());
  // A reader that wanted more than the text holds found it cut off.
  const ParseErrorKind kind = offset > text.size() ? ParseErrorKind::Eof : refusal->kind;
  return fail(kind, refusal->message, offset);
}

}  // namespace

Result<Json> parse_strict(std::string_view text, ParseOptions options, ParseFailure* failure) {
  return parse_checked(text, options, failure, true);
}

Result<Json> parse_bounded(std::string_view text) {
  return parse_checked(text, ParseOptions{.allow_bom = true}, nullptr, false);
}

std::string shortest_number_text(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + e_at + 2, sci.data() + sci.size(), exp10);
  if (sci[e_at + 1] == '-') exp10 = -exp10;
  // nlohmann's layout: fixed while the point sits after at most 15 digits
  // and the value is at least 1e-4, a whole value ends in ".0", otherwise
  // one digit, the rest after a point, and an exponent of two or more digits.
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // the value is 0.<digits> times 10^n
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  if (k <= n && n <= 15) return out + digits + std::string(at(n - k), '0') + ".0";
  if (0 < n && n <= 15) return out + digits.substr(0, at(n)) + "." + digits.substr(at(n));
  if (-4 < n && n <= 0) return out + "0." + std::string(at(-n), '0') + digits;
  out += digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  const int e = n - 1;
  std::string e_digits = std::to_string(e < 0 ? -e : e);
  if (e_digits.size() < 2) e_digits.insert(0, "0");
  return out + (e < 0 ? "e-" : "e+") + e_digits;
}

namespace {

// nlohmann's text for one string, invalid UTF-8 replaced by U+FFFD. Well-
// formed text (nearly all of it) is escaped here, in one pass and without a
// serializer per string: quote, backslash and the control characters, the
// short forms where nlohmann has them, every other byte as it is.
void append_string(std::string& out, std::string_view text) {
  if (!tv::text::is_valid_utf8(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// nlohmann's layout (indent < 0: compact), with floating-point numbers in
// their shortest round-trip form.
void append_value(std::string& out, const Json& value, int indent, int depth) {
  const bool pretty = indent >= 0;
  const auto newline_and_indent = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_and_indent(depth + 1);
        append_string(out, it.key());
        out += pretty ? ": " : ":";
        append_value(out, it.value(), indent, depth + 1);
      }
      if (pretty) newline_and_indent(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline_and_indent(depth + 1);
        append_value(out, element, indent, depth + 1);
      }
      if (pretty) newline_and_indent(depth);
      out += ']';
      return;
    }
    case Json::value_t::number_float:
      out += shortest_number_text(value.get<double>());
      return;
    case Json::value_t::binary: {
      // Holds no strings, so nlohmann's own text only needs this depth's indent.
      const std::string text = value.dump(indent);
      for (char c : text) {
        if (c == '\n' && pretty)
          newline_and_indent(depth);
        else
          out += c;
      }
      return;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    default:  // null (and a discarded value): nlohmann's own text
      out += value.dump();
      return;
  }
}

}  // namespace

// Text that is not valid UTF-8 (a file name or argument from the system) is
// written with U+FFFD in place of the bad bytes instead of throwing.
std::string dump_pretty(const Json& value) {
  std::string out;
  append_value(out, value, 2, 0);
  return out;
}

std::string dump_compact(const Json& value) {
  std::string out;
  append_value(out, value, -1, 0);
  return out;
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

Result<std::optional<double>> optional_f64(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return std::optional<double>{};
  if (!v->is_number()) return member_error(key, "invalid type (expected a number) for");
  return std::optional<double>{v->get<double>()};
}

Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key) {
  const Json* v = find_member(object, key);
  if (!v) return std::optional<std::uint64_t>{};
  if (!v->is_number_unsigned())
    return member_error(key, "invalid type (expected an unsigned integer) for");
  return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
}

}  // namespace tv::json
