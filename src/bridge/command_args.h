// Typed command arguments. A command declares beside its body one struct
// whose members are the arguments the page sends, and describes the members
// once with TV_COMMAND_ARGS:
//
//   struct DeleteRecordingArgs {
//     std::string id;
//     std::optional<bool> local_only;
//     TV_COMMAND_ARGS(DeleteRecordingArgs, TV_ARG(id, "id"),
//                     TV_ARG(local_only, "localOnly"));
//   };
//
// The reply is the type the command's body answers (see CommandSink::add).
// At compile time each member's C++ type
// fixes how it is read (the table below), and each key must be the camelCase
// form of the member's name; a mismatch does not compile. That the members
// are exactly the command's row of the command table (keys, kinds, order)
// is checked when the command is registered.
//
//   member type                        kind      page value
//   std::string                        Text      a string
//   std::optional<std::string>         OptText   a string, or absent / null
//   bool / std::optional<bool>         Flag / OptFlag
//   double                             Number    any number
//   std::optional<AnyValue>            OptValue  any value, or absent / null
//   std::vector<std::string>           TextList  a list of strings
//   JsonList                           List      a list of any values (the body reads them)
//   JsonObject                         Object    an object
//   SettingsJson                       Settings  the settings record
//   PermissionPage                     Page      "microphone", "accessibility", "systemAudio"
//   PageChannel                        Channel   {"__channel__": id}
//   AppArg / StateArg                  App / State, given by the program, never the page
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bridge/command_table.h"
#include "runtime/strict_json.h"

namespace tv::port {
class PageEvents;
}

namespace tv::bridge {

class ManagedState;

// A channel the page passed as an argument; the command streams JSON
// messages through it, over the dispatcher's page events, while it runs.
// Without events the messages are dropped. Any thread may send.
class PageChannel {
 public:
  PageChannel() = default;
  PageChannel(std::string window_label, std::uint64_t id,
              std::shared_ptr<port::PageEvents> events = nullptr)
      : window_label_(std::move(window_label)), id_(id), events_(std::move(events)) {}
  void send(const json::Json& message) const;
  const std::string& window_label() const { return window_label_; }
  std::uint64_t id() const { return id_; }

 private:
  std::string window_label_;
  std::uint64_t id_ = 0;
  std::shared_ptr<port::PageEvents> events_;
};

// A JSON value read from the arguments, shared rather than copied.
class JsonArg {
 public:
  JsonArg() = default;
  explicit JsonArg(const json::Json& value);
  const json::Json& operator*() const { return *value_; }
  const json::Json* operator->() const { return value_.get(); }

 private:
  std::shared_ptr<const json::Json> value_;
};
struct JsonList : JsonArg {
  using JsonArg::JsonArg;
};
struct JsonObject : JsonArg {
  using JsonArg::JsonArg;
};
struct SettingsJson : JsonArg {
  using JsonArg::JsonArg;
};
struct AnyValue : JsonArg {
  using JsonArg::JsonArg;
};

// One of permission_pages().
struct PermissionPage {
  std::string name;
};

// Marks a command that acts on the application (its windows); the owner
// holds the handle, the page sends nothing.
struct AppArg {};

// The program's managed state (the audio state), given to the command.
struct StateArg {
  std::shared_ptr<ManagedState> values;
};

namespace detail {

template <class M>
struct KindOf {
  static constexpr bool known = false;
};
#define TV_ARG_KIND(Type, Kind, Ts)                \
  template <>                                      \
  struct KindOf<Type> {                            \
    static constexpr bool known = true;            \
    static constexpr ArgKind kind = ArgKind::Kind; \
    static constexpr std::string_view ts = Ts;     \
  }
TV_ARG_KIND(std::string, Text, "string");
TV_ARG_KIND(std::optional<std::string>, OptText, "string | null");
TV_ARG_KIND(bool, Flag, "boolean");
TV_ARG_KIND(std::optional<bool>, OptFlag, "boolean | null");
TV_ARG_KIND(double, Number, "number");
TV_ARG_KIND(std::optional<AnyValue>, OptValue, "unknown");
TV_ARG_KIND(std::vector<std::string>, TextList, "string[]");
TV_ARG_KIND(JsonList, List, "unknown[]");
TV_ARG_KIND(JsonObject, Object, "Record<string, string>");
TV_ARG_KIND(SettingsJson, Settings, "Record<string, unknown>");
TV_ARG_KIND(PermissionPage, Page, "\"microphone\" | \"accessibility\" | \"systemAudio\"");
TV_ARG_KIND(PageChannel, Channel, "Channel");
TV_ARG_KIND(AppArg, App, "");
TV_ARG_KIND(StateArg, State, "");
#undef TV_ARG_KIND

template <class T>
struct MemberOf;
template <class S, class M>
struct MemberOf<M S::*> {
  using Struct = S;
  using Member = M;
};

// Called only where a key is not the camelCase form of its member's name;
// being no constexpr function, it stops the compilation there.
inline void key_is_not_the_camel_case_of_the_member_name() {}

consteval bool camel_case_matches(std::string_view member, std::string_view key) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < member.size(); ++i) {
    char c = member[i];
    if (c == '_' && i + 1 < member.size()) {
      char next = member[++i];
      if (next >= 'a' && next <= 'z') next = static_cast<char>(next - 'a' + 'A');
      c = next;
    }
    if (k >= key.size() || key[k] != c) return false;
    ++k;
  }
  return k == key.size();
}

}  // namespace detail

// One described member of an argument struct.
template <auto MemberPtr>
struct Field {
  using Info = detail::MemberOf<decltype(MemberPtr)>;
  using Member = typename Info::Member;
  static_assert(detail::KindOf<Member>::known,
                "a command argument has a member type the bridge cannot read (see command_args.h)");
  static constexpr ArgKind kind = detail::KindOf<Member>::kind;
  static constexpr auto member = MemberPtr;
  std::string_view key;
};

template <auto MemberPtr>
consteval Field<MemberPtr> field(std::string_view member_name, std::string_view key) {
  if (!detail::camel_case_matches(member_name, key)) {
    detail::key_is_not_the_camel_case_of_the_member_name();
  }
  return {key};
}

// The reading order of an argument struct's members, for the generic code.
template <class Args>
constexpr auto fields_of() {
  return Args::command_arg_fields();
}

// The argument struct of a command without page arguments.
struct NoArgs {};

}  // namespace tv::bridge

// Describes the members of argument struct `Self`; use once inside the
// struct, after the members.
#define TV_COMMAND_ARGS(Self, ...) \
  using CommandArgsSelf = Self;    \
  static constexpr auto command_arg_fields() { return std::make_tuple(__VA_ARGS__); }

// One member `name` of the struct, sent by the page under `key`.
#define TV_ARG(name, key) ::tv::bridge::field<&CommandArgsSelf::name>(#name, key)
