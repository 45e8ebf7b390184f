// The values the back-end hands to the pages (command replies and event
// payloads), each described once in C++: how it is written as JSON and its
// TypeScript type in the pages' generated module. A type the pages receive
// has a PageValue; a type without one cannot be a reply or a payload, so a
// reply or an event whose shape is not declared does not compile.
//
//   C++ type                       TypeScript               JSON
//   Null                           null                     null
//   bool                           boolean
//   std::string                    string
//   integers, double               number
//   float                          number | null            null when not finite
//   std::optional<T>               T | null                 null when empty
//   std::vector<T>                 T[]
//   std::map<std::string, T>       Record<string, T>
//   std::pair<A, B>                [A, B]
//   an enum with page_values(E)    "a" | "b"                json_name(value)
//   a struct with TV_PAGE_RECORD   { key: T; ... }          an object, keys in order
//   JsonValue / JsonRecord         unknown / Record<string, unknown>
//   WrittenAs<T>                   T's                      written by T's own writer
//
// A record describes its members once, after them:
//
//   struct AnswerStart {
//     std::string question;
//     std::optional<std::string> depth;
//     TV_PAGE_RECORD(AnswerStart, TV_KEY(question, "question"), TV_KEY_IF_SET(depth, "depth"));
//   };
//
// TV_KEY writes the member always (an empty optional as null);
// TV_KEY_IF_SET leaves an empty optional out (`depth?: string`);
// TV_KEY_IF_TRUE writes a flag only when it is true (`synced?: true`).
//
// An enum lists its values for the pages through a function found beside
// it, next to its json_name:
//
//   enum class SpeakerSide { You, Them };
//   std::string_view json_name(SpeakerSide side);
//   constexpr std::array<SpeakerSide, 2> page_values(SpeakerSide) { return {...}; }
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/strict_json.h"

namespace tv::bridge {

// The reply or payload that carries nothing: null.
struct Null {
  bool operator==(const Null&) const = default;
};

// A reply the program never sends: the command ends the program, or fails.
struct NoReply {};

// JSON whose shape the pages do not rely on (`unknown`).
struct JsonValue {
  json::Json value;
};
// An object whose members the pages read by name (`Record<string, unknown>`).
struct JsonRecord {
  json::Json value;
};

// JSON already written by T's own writer (a stored record keeps one writer
// for its file and its page form); the pages' type is T's.
template <class T>
struct WrittenAs {
  json::Json value;
};

// Specialised for every type the pages receive.
template <class T>
struct PageValue;

template <class T>
concept PageType = requires(const T& v, std::string& out) {
  { PageValue<T>::to_json(v) } -> std::same_as<json::Json>;
  PageValue<T>::write_ts(out);
  { PageValue<T>::union_ts } -> std::convertible_to<bool>;
};

// The TypeScript type of T, as the generated module writes it.
template <PageType T>
std::string ts_of() {
  std::string out;
  PageValue<T>::write_ts(out);
  return out;
}

template <PageType T>
json::Json to_page_json(const T& value) {
  return PageValue<T>::to_json(value);
}

// ---- scalars -----------------------------------------------------------------

template <>
struct PageValue<Null> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const Null&) { return json::Json(nullptr); }
  static void write_ts(std::string& out) { out += "null"; }
};

template <>
struct PageValue<NoReply> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const NoReply&) { return json::Json(nullptr); }
  static void write_ts(std::string& out) { out += "never"; }
};

template <>
struct PageValue<JsonValue> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const JsonValue& v) { return v.value; }
  static void write_ts(std::string& out) { out += "unknown"; }
};

template <>
struct PageValue<JsonRecord> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const JsonRecord& v) { return v.value; }
  static void write_ts(std::string& out) { out += "Record<string, unknown>"; }
};

template <>
struct PageValue<bool> {
  static constexpr bool union_ts = false;
  static json::Json to_json(bool v) { return json::Json(v); }
  static void write_ts(std::string& out) { out += "boolean"; }
};

template <>
struct PageValue<std::string> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const std::string& v) { return json::Json(v); }
  static void write_ts(std::string& out) { out += "string"; }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) struct PageValue<T> {
  static constexpr bool union_ts = false;
  static json::Json to_json(T v) { return json::Json(v); }
  static void write_ts(std::string& out) { out += "number"; }
};

template <>
struct PageValue<double> {
  static constexpr bool union_ts = false;
  static json::Json to_json(double v) { return json::Json(v); }
  static void write_ts(std::string& out) { out += "number"; }
};

// A float is written in its own shortest form; one that is not finite
// (a level of a stream that never started) as null.
template <>
struct PageValue<float> {
  static constexpr bool union_ts = true;
  static json::Json to_json(float v) {
    return std::isfinite(v) ? json::Json(json::float32_value(v)) : json::Json(nullptr);
  }
  static void write_ts(std::string& out) { out += "number | null"; }
};

// ---- composites --------------------------------------------------------------

template <PageType T>
struct PageValue<std::optional<T>> {
  static constexpr bool union_ts = true;
  static json::Json to_json(const std::optional<T>& v) {
    return v ? PageValue<T>::to_json(*v) : json::Json(nullptr);
  }
  static void write_ts(std::string& out) {
    PageValue<T>::write_ts(out);
    out += " | null";
  }
};

template <PageType T>
struct PageValue<std::vector<T>> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const std::vector<T>& v) {
    json::Json out = json::Json::array();
    for (const auto& item : v) out.push_back(PageValue<T>::to_json(item));
    return out;
  }
  static void write_ts(std::string& out) {
    if (PageValue<T>::union_ts) out += "(";
    PageValue<T>::write_ts(out);
    if (PageValue<T>::union_ts) out += ")";
    out += "[]";
  }
};

// Members by name: an object.
template <PageType T>
struct PageValue<std::map<std::string, T>> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const std::map<std::string, T>& v) {
    json::Json out = json::Json::object();
    for (const auto& [key, item] : v) out[key] = PageValue<T>::to_json(item);
    return out;
  }
  static void write_ts(std::string& out) {
    out += "Record<string, ";
    PageValue<T>::write_ts(out);
    out += ">";
  }
};

template <PageType A, PageType B>
struct PageValue<std::pair<A, B>> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const std::pair<A, B>& v) {
    return json::Json::array({PageValue<A>::to_json(v.first), PageValue<B>::to_json(v.second)});
  }
  static void write_ts(std::string& out) {
    out += "[";
    PageValue<A>::write_ts(out);
    out += ", ";
    PageValue<B>::write_ts(out);
    out += "]";
  }
};

template <PageType T>
struct PageValue<WrittenAs<T>> {
  static constexpr bool union_ts = PageValue<T>::union_ts;
  static json::Json to_json(const WrittenAs<T>& v) { return v.value; }
  // A reply's whole list is handed on, not copied.
  static json::Json to_json(WrittenAs<T>&& v) { return std::move(v.value); }
  static void write_ts(std::string& out) { PageValue<T>::write_ts(out); }
};

// ---- enums -------------------------------------------------------------------

template <class E>
concept PageEnum = std::is_enum_v<E> && requires(E e) {
  { json_name(e) } -> std::convertible_to<std::string_view>;
  page_values(e);
};

template <PageEnum E>
struct PageValue<E> {
  static constexpr bool union_ts = page_values(E{}).size() > 1;
  static json::Json to_json(E v) { return json::Json(std::string(json_name(v))); }
  static void write_ts(std::string& out) {
    bool first = true;
    for (E v : page_values(E{})) {
      if (!first) out += " | ";
      first = false;
      out += "\"";
      out += json_name(v);
      out += "\"";
    }
  }
};

// ---- records -----------------------------------------------------------------

enum class KeyRule {
  Always,  // written always; an empty optional as null
  IfSet,   // an empty optional is left out
  IfTrue,  // a flag written only when true
};

namespace detail {

template <class T>
struct RecordMemberOf;
template <class S, class M>
struct RecordMemberOf<M S::*> {
  using Member = M;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

}  // namespace detail

// One described member of a record.
template <auto MemberPtr, KeyRule Rule>
struct RecordKey {
  using Member = typename detail::RecordMemberOf<decltype(MemberPtr)>::Member;
  static_assert(PageType<Member>,
                "a record member has a type the pages cannot receive (see page_values.h)");
  static_assert(Rule != KeyRule::IfSet || detail::IsOptional<Member>::value,
                "TV_KEY_IF_SET is for std::optional members");
  static_assert(Rule != KeyRule::IfTrue || std::is_same_v<Member, bool>,
                "TV_KEY_IF_TRUE is for bool members");
  static constexpr auto member = MemberPtr;
  static constexpr KeyRule rule = Rule;
  std::string_view key;
};

template <auto MemberPtr, KeyRule Rule>
constexpr RecordKey<MemberPtr, Rule> record_key(std::string_view key) {
  return {key};
}

template <class T>
concept PageRecord = requires {
  T::page_record_keys();
};

template <PageRecord T>
struct PageValue<T> {
  static constexpr bool union_ts = false;
  static json::Json to_json(const T& v) {
    json::Json out = json::Json::object();
    std::apply(
        [&](auto... k) {
          (
              [&] {
                using K = decltype(k);
                const auto& m = v.*(K::member);
                using M = typename K::Member;
                if constexpr (K::rule == KeyRule::IfSet) {
                  if (m) out[std::string(k.key)] = PageValue<M>::to_json(m);
                } else if constexpr (K::rule == KeyRule::IfTrue) {
                  if (m) out[std::string(k.key)] = true;
                } else {
                  out[std::string(k.key)] = PageValue<M>::to_json(m);
                }
              }(),
              ...);
        },
        T::page_record_keys());
    return out;
  }
  static void write_ts(std::string& out) {
    constexpr std::size_t n = std::tuple_size_v<decltype(T::page_record_keys())>;
    if constexpr (n == 0) {
      out += "Record<string, never>";
    } else {
      out += "{ ";
      bool first = true;
      std::apply(
          [&](auto... k) {
            (
                [&] {
                  using K = decltype(k);
                  using M = typename K::Member;
                  if (!first) out += "; ";
                  first = false;
                  out += k.key;
                  if constexpr (K::rule == KeyRule::IfSet) {
                    out += "?: ";
                    PageValue<typename detail::IsOptional<M>::Inner>::write_ts(out);
                  } else if constexpr (K::rule == KeyRule::IfTrue) {
                    out += "?: true";
                  } else {
                    out += ": ";
                    PageValue<M>::write_ts(out);
                  }
                }(),
                ...);
          },
          T::page_record_keys());
      out += " }";
    }
  }
};

}  // namespace tv::bridge

// Describes the members of record `Self` for the pages; use once inside the
// struct, after the members.
#define TV_PAGE_RECORD(Self, ...) \
  using PageRecordSelf = Self;    \
  static constexpr auto page_record_keys() { return std::make_tuple(__VA_ARGS__); }

#define TV_KEY(name, key) \
  ::tv::bridge::record_key<&PageRecordSelf::name, ::tv::bridge::KeyRule::Always>(key)
#define TV_KEY_IF_SET(name, key) \
  ::tv::bridge::record_key<&PageRecordSelf::name, ::tv::bridge::KeyRule::IfSet>(key)
#define TV_KEY_IF_TRUE(name, key) \
  ::tv::bridge::record_key<&PageRecordSelf::name, ::tv::bridge::KeyRule::IfTrue>(key)
