// The page-command dispatcher: matches a page call's name against the
// command table, reads its arguments, runs the command's body on the main
// thread or on the task pool as the table says, and answers the call
// exactly once.
//
// Wiring a command is one line in the subsystem that owns it:
//
//   app::register_command("get_settings_cmd", [](app::Invocation&) -> Result<json::Json> {
//     return settings_to_json(load_settings());
//   });
//
// Where it runs and which arguments it reads come from the command table;
// the body only sees arguments that are present and of the declared kind.
// Until a subsystem registers its commands they answer kNotWiredRefusal,
// which the pages take as "this version lacks the command".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/command_table.h"
#include "runtime/strict_json.h"
#include "port/page_bridge.h"
#include "runtime/result.h"

namespace tv {
class TaskPool;
}

namespace tv::app {

// Reads an argument value as a whole record of its kind (the settings
// record, which the bridge does not know): fails with what is wrong.
using ArgumentCheck = std::function<Status(const json::Json&)>;

// A channel the page passed as an argument; the command streams JSON
// messages through it while it runs. Any thread may send.
class PageChannel {
 public:
  PageChannel(std::string window_label, std::uint64_t id)
      : window_label_(std::move(window_label)), id_(id) {}
  void send(const json::Json& message) const;
  const std::string& window_label() const { return window_label_; }
  std::uint64_t id() const { return id_; }

 private:
  std::string window_label_;
  std::uint64_t id_;
};

// The application's managed state: values registered once at start-up by
// type (the audio state), handed to the commands that declare `state`.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// One page call as a command's body sees it. The accessors return the
// arguments the dispatcher has already read; asking for a key the command's
// table row does not declare with that kind is a programming error (it
// throws std::logic_error, which fails the call).
class Invocation {
 public:
  Invocation(const CommandSpec& spec, std::string window_label,
             std::shared_ptr<ManagedState> state);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const CommandSpec& spec() const { return spec_; }
  std::string_view command() const { return spec_.name; }
  const std::string& window_label() const { return window_label_; }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  double number(std::string_view key) const;
  const json::Json* opt_value(std::string_view key) const;  // null when absent
  const std::vector<std::string>& texts(std::string_view key) const;
  const json::Json& list(std::string_view key) const;      // an array of objects
  const json::Json& object(std::string_view key) const;    // an object
  const json::Json& settings(std::string_view key) const;  // a readable settings record
  const std::string& page(std::string_view key) const;     // one of permission_pages()
  const PageChannel& channel(std::string_view key) const;

  // The managed value of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return state_ ? state_->get<T>() : nullptr;
  }

  // The error a body gives when an argument that read well turns out to be
  // unusable (a settings object that is not a settings record): it names
  // the key and the command like the dispatcher's own argument errors.
  Error argument_error(std::string_view key, std::string_view detail) const;

  // Reads every page argument from `args` in table order. Fails with the
  // first unreadable argument's error; later arguments are not looked at.
  // A settings argument is read as a whole record by `settings_check`.
  Status read_arguments(const json::Json& args, const ArgumentCheck& settings_check = {});

 private:
  struct Values;
  const CommandSpec& spec_;
  std::string window_label_;
  std::shared_ptr<ManagedState> state_;
  std::unique_ptr<Values> values_;
};

using CommandBody = std::function<Result<json::Json>(Invocation&)>;


// What an unwired command answers. It contains "unknown command", which the
// pages read as a missing command, so they fall back.
std::string not_wired_refusal(std::string_view command);
// What an unknown name is rejected with; contains "not found".
std::string unknown_command_error(std::string_view command);
// The error of an argument that cannot be read.
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view detail);
// The refusal of an enumerated text outside its values: "unknown mode: x".
Error unknown_value(std::string_view what, std::string_view value);
// `value` when it is one of `accepted`, else unknown_value(what, value).
Result<std::string> one_of(const std::string& value, std::span<const std::string_view> accepted,
                           std::string_view what);
// The answer of a command that ends with nothing: null, or the failure's text.
Result<json::Json> null_or_error(Status status);

// The bodies of the commands. Every command of the table starts with the
// refusal; subsystems install real bodies at start-up, before the first page
// loads. Lookups are safe from any thread.
class CommandRegistry {
 public:
  // Installs `body` for `name`. Throws std::logic_error when the name is not
  // in the command table or when the command already has a real body, so
  // two subsystems cannot silently wire the same command.
  void register_command(std::string_view name, CommandBody body);
  bool is_wired(std::string_view name) const;
  // How a settings argument is read as a record; by default it is only
  // checked to be an object.
  void set_settings_check(ArgumentCheck check);
  ArgumentCheck settings_check() const;
  // The body to run; the refusal when none is registered.
  CommandBody body(const CommandSpec& spec) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string_view, CommandBody> bodies_;
  ArgumentCheck settings_check_;
};

// The process-wide registry, and the one-line way to wire into it.
CommandRegistry& command_registry();
void register_command(std::string_view name, CommandBody body);

struct DispatcherOptions {
  CommandRegistry* registry = nullptr;  // default: command_registry()
  TaskPool* pool = nullptr;             // default: task_pool()
  std::shared_ptr<ManagedState> state;  // handed to `state` commands
};

class CommandDispatcher {
 public:
  explicit CommandDispatcher(DispatcherOptions options = {});

  // Returns false for a name that is not a command, without answering.
  // Otherwise runs the command (at once on the main thread, or as a detached
  // task) and returns true; the reply is answered exactly once, also when
  // the body throws or a task is dropped at shutdown.
  bool dispatch(port::InvokeRequest request, port::InvokeReply reply);

  // The handler for the page bridge: like dispatch, and an unknown name is
  // answered with unknown_command_error.
  port::InvokeHandler handler();

 private:
  DispatcherOptions options_;
};

}  // namespace tv::app
