#include "config/strict_json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace tv::json {

namespace {

struct StrictError {
  std::string text;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, ParseOptions options) {
  if (!options.allow_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return err("unexpected byte-order mark at the start of the document");
  }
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
        if (!keys.empty() && !keys.back().insert(k).second)
          throw StrictError{"duplicate key \"" + k + "\""};
        break;
      }
      case Json::parse_event_t::value:
        if (parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
          throw StrictError{"number out of range"};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const StrictError& e) {
    return err(e.text);
  } catch (const Json::exception& e) {
    return err(e.what());
  }
}

std::string dump_pretty(const Json& value) { return value.dump(2); }

std::string dump_compact(const Json& value) { return value.dump(); }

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
