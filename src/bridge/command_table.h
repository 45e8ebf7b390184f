// The table of every command a page can call: its name, where it runs, and
// the arguments it reads from the page's argument object, in reading order.
// The dispatcher reads arguments from this table, so a command's body only
// ever sees arguments that are present and of the right kind.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tv::bridge {

// Where a command runs. Main: on the main thread, answered before the
// dispatcher returns. Task: on the task pool, detached; answered when done.
enum class Runs { Main, Task };

// How one argument is read from the argument object.
enum class ArgKind {
  Text,      // string; missing or null fails the call
  OptText,   // string; missing or null is absent
  Flag,      // true or false; missing or null fails
  OptFlag,   // true or false; missing or null is absent
  Number,    // any JSON number, as a double; missing or null fails
  OptValue,  // any JSON value; missing or null is absent
  TextList,  // array of strings
  List,      // array of any values; the owning command reads its items
  Object,    // JSON object (speaker label to name)
  Settings,  // the settings record in its JSON form (an object)
  Page,      // "microphone", "accessibility" or "systemAudio"
  Channel,   // a page channel, {"__channel__": id}
  App,       // injected: the application handle; never read from the page
  State,     // injected: the managed audio state; never read from the page
};

struct ArgSpec {
  std::string_view key;  // camelCase key in the argument object ("app"/"state" when injected)
  ArgKind kind;
};

inline constexpr std::size_t kMaxArgs = 5;

struct CommandSpec {
  template <class... A>
  constexpr CommandSpec(std::string_view n, Runs r, A... a)
      : name(n), runs(r), arg_storage{a...}, arg_count(sizeof...(A)) {
    static_assert(sizeof...(A) <= kMaxArgs);
  }

  std::string_view name;
  Runs runs;
  std::array<ArgSpec, kMaxArgs> arg_storage;
  std::size_t arg_count;

  // The arguments in reading order, injected ones included.
  std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

// All commands, sorted by name. Exactly 96.
std::span<const CommandSpec> command_table();

// The spec of `name`, compared byte for byte over its whole length; null
// for a name the program does not know.
const CommandSpec* find_command(std::string_view name);

// True for kinds that are taken from the caller rather than the page.
constexpr bool is_injected(ArgKind kind) { return kind == ArgKind::App || kind == ArgKind::State; }

// The accepted values of the Page kind.
std::span<const std::string_view> permission_pages();

}  // namespace tv::bridge
