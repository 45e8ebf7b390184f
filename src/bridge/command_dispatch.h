// The page-command dispatcher: matches a page call's name against the
// command table, reads its arguments, runs the command's body on the main
// thread or on the task pool as the table says, and answers the call
// exactly once.
//
// A subsystem registers its commands through the CommandSink it is given,
// each with its argument struct (command_args.h) beside its body:
//
//   sink.add<DeleteHistoryEntryArgs>("delete_history_entry_cmd", Runs::Main,
//       [this](const DeleteHistoryEntryArgs& a, CallContext&) -> Status {
//         return delete_history_entry_cmd(a.id);
//       });
//
// The body's answer is the reply: Status for a command that answers null,
// Result<R> for one that answers an R the pages can receive (page_values.h).
// Its TypeScript type in the pages' module is R's.
//
// Registration refuses a command whose name, thread or arguments differ from
// its row of the command table. Rows nobody registers answer
// not_wired_refusal, which the pages take as "this version lacks the
// command".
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
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/command_args.h"
#include "bridge/command_table.h"
#include "bridge/page_values.h"
#include "port/page_bridge.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {
class TaskPool;
class MainRunner;
}  // namespace tv

namespace tv::bridge {

// Reads an argument value as a whole record of its kind (the settings
// record, which the bridge does not know): fails with what is wrong.
using ArgumentCheck = std::function<Status(const json::Json&)>;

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

class Invocation;
using CommandBody = std::function<Result<json::Json>(Invocation&)>;

// One page call as a command's body sees it. The accessors return the
// arguments the dispatcher has already read; asking for a key the command's
// table row does not declare with that kind is a programming error (it
// throws std::logic_error, which fails the call).
class Invocation {
 public:
  // `events` carry what the command sends through its page channels.
  Invocation(const CommandSpec& spec, std::string window_label, std::shared_ptr<ManagedState> state,
             std::shared_ptr<port::PageEvents> events = nullptr);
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
  const json::Json& list(std::string_view key) const;      // an array
  const json::Json& object(std::string_view key) const;    // an object
  const json::Json& settings(std::string_view key) const;  // a readable settings record
  const std::string& page(std::string_view key) const;     // one of permission_pages()
  const PageChannel& channel(std::string_view key) const;

  // The managed value of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return state_ ? state_->get<T>() : nullptr;
  }
  const std::shared_ptr<ManagedState>& managed_state() const { return state_; }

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
  std::shared_ptr<port::PageEvents> events_;
  std::unique_ptr<Values> values_;
};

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
// A body's JSON answer as the pages' `unknown`, or its failure.
inline Result<JsonValue> json_value(Result<json::Json> answer) {
  if (!answer) return std::move(answer).take_error();
  return JsonValue{std::move(*answer)};
}

// What a typed body sees of its call besides its arguments.
class CallContext {
 public:
  explicit CallContext(const Invocation& invocation) : invocation_(invocation) {}
  std::string_view command() const { return invocation_.command(); }
  const std::string& window_label() const { return invocation_.window_label(); }
  // See Invocation::argument_error.
  Error argument_error(std::string_view key, std::string_view detail) const {
    return invocation_.argument_error(key, detail);
  }

 private:
  const Invocation& invocation_;
};

// What a command declares of itself: its row (name, thread, arguments in
// reading order, injected ones included), each argument's TypeScript type
// and its reply's TypeScript type.
struct CommandDeclaration {
  std::string_view name;
  Runs runs = Runs::Main;
  std::vector<ArgSpec> args;
  std::vector<std::string_view> arg_ts;
  std::string reply_ts;
};

namespace detail {

template <class M>
M read_member(const Invocation& inv, std::string_view key);
template <>
inline std::string read_member<std::string>(const Invocation& inv, std::string_view key) {
  return inv.text(key);
}
template <>
inline std::optional<std::string> read_member<std::optional<std::string>>(const Invocation& inv,
                                                                          std::string_view key) {
  return inv.opt_text(key);
}
template <>
inline bool read_member<bool>(const Invocation& inv, std::string_view key) {
  return inv.flag(key);
}
template <>
inline std::optional<bool> read_member<std::optional<bool>>(const Invocation& inv,
                                                            std::string_view key) {
  return inv.opt_flag(key);
}
template <>
inline double read_member<double>(const Invocation& inv, std::string_view key) {
  return inv.number(key);
}
template <>
inline std::optional<AnyValue> read_member<std::optional<AnyValue>>(const Invocation& inv,
                                                                    std::string_view key) {
  const json::Json* v = inv.opt_value(key);
  return v ? std::optional<AnyValue>(AnyValue(*v)) : std::nullopt;
}
template <>
inline std::vector<std::string> read_member<std::vector<std::string>>(const Invocation& inv,
                                                                      std::string_view key) {
  return inv.texts(key);
}
template <>
inline JsonList read_member<JsonList>(const Invocation& inv, std::string_view key) {
  return JsonList(inv.list(key));
}
template <>
inline JsonObject read_member<JsonObject>(const Invocation& inv, std::string_view key) {
  return JsonObject(inv.object(key));
}
template <>
inline SettingsJson read_member<SettingsJson>(const Invocation& inv, std::string_view key) {
  return SettingsJson(inv.settings(key));
}
template <>
inline PermissionPage read_member<PermissionPage>(const Invocation& inv, std::string_view key) {
  return PermissionPage{inv.page(key)};
}
template <>
inline PageChannel read_member<PageChannel>(const Invocation& inv, std::string_view key) {
  return inv.channel(key);
}
template <>
inline AppArg read_member<AppArg>(const Invocation&, std::string_view) {
  return {};
}
template <>
inline StateArg read_member<StateArg>(const Invocation& inv, std::string_view) {
  return StateArg{inv.managed_state()};
}

}  // namespace detail

// The reply type of a body's answer: R of Result<R>, Null of Status.
template <class Answer>
struct ReplyOf;
template <class R>
struct ReplyOf<Result<R>> {
  using Type = R;
};
template <>
struct ReplyOf<Status> {
  using Type = Null;
};

// The answer as the JSON the page receives.
template <class R>
Result<json::Json> reply_json(Result<R> answer) {
  if (!answer) return std::move(answer).take_error();
  return PageValue<R>::to_json(std::move(*answer));
}
inline Result<json::Json> reply_json(Status answer) {
  if (!answer) return std::move(answer).take_error();
  return json::Json(nullptr);
}

// The declaration of argument struct `Args` under `name`, answering `Reply`.
template <class Args, class Reply>
CommandDeclaration declaration_of(std::string_view name, Runs runs) {
  CommandDeclaration d{name, runs, {}, {}, ts_of<Reply>()};
  std::apply(
      [&](auto... f) {
        ((d.args.push_back({f.key, f.kind}),
          d.arg_ts.push_back(bridge::detail::KindOf<typename decltype(f)::Member>::ts)),
         ...);
      },
      fields_of<Args>());
  return d;
}

// The page's arguments as `Args`; the dispatcher has read and checked them
// against the same row before.
template <class Args>
Args read_args(const Invocation& inv) {
  Args args{};
  std::apply(
      [&](auto... f) {
        ((args.*(decltype(f)::member) =
              detail::read_member<typename decltype(f)::Member>(inv, f.key)),
         ...);
      },
      fields_of<Args>());
  return args;
}

// Where a subsystem registers its commands.
class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // Registers `body`, called as body(const Args&, CallContext&) and
  // answering Status or Result<R> (R a PageType), as command `name` running
  // on `runs`. Throws std::logic_error when name, thread or argument members
  // differ from the command's row, or when the command is registered already.
  template <class Args, class Body>
  void add(std::string_view name, Runs runs, Body body) {
    static_assert(std::is_invocable_v<Body&, const Args&, CallContext&>,
                  "a command body takes (const Args&, CallContext&)");
    using Answer = std::invoke_result_t<Body&, const Args&, CallContext&>;
    using Reply = typename ReplyOf<Answer>::Type;
    static_assert(PageType<Reply>,
                  "a command body answers Status or Result<R> of a type the pages can receive "
                  "(see page_values.h)");
    add_declared(declaration_of<Args, Reply>(name, runs),
                 [body = std::move(body)](Invocation& inv) -> Result<json::Json> {
                   const Args args = read_args<Args>(inv);
                   CallContext context(inv);
                   return reply_json(body(args, context));
                 });
  }

  // How a settings argument is read as a record (the bridge does not know
  // the record); by default it is only checked to be an object.
  virtual void set_settings_check(ArgumentCheck check) = 0;

 protected:
  virtual void add_declared(CommandDeclaration declaration, CommandBody body) = 0;
};

// The bodies of the commands. Every command of the table starts with the
// refusal; subsystems install real bodies at start-up, before the first page
// loads. Lookups are safe from any thread.
class CommandRegistry final : public CommandSink {
 public:
  // Installs an untyped `body` for `name`, whose arguments it reads through
  // the Invocation (tests; subsystems use add). Throws std::logic_error when
  // the name is not in the command table or when the command already has a
  // real body, so two subsystems cannot silently wire the same command.
  void register_command(std::string_view name, CommandBody body);
  bool is_wired(std::string_view name) const;
  void set_settings_check(ArgumentCheck check) override;
  ArgumentCheck settings_check() const;
  // The body to run; the refusal when none is registered.
  CommandBody body(const CommandSpec& spec) const;
  // The declarations of the commands registered through add, by name.
  std::vector<CommandDeclaration> declarations() const;

 protected:
  void add_declared(CommandDeclaration declaration, CommandBody body) override;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string_view, CommandBody> bodies_;
  std::unordered_map<std::string_view, CommandDeclaration> declarations_;
  ArgumentCheck settings_check_;
};

// Whether `declaration` is its command's row; the difference otherwise.
Status matches_table(const CommandDeclaration& declaration);

struct DispatcherOptions {
  CommandRegistry* registry = nullptr;  // required
  TaskPool* pool = nullptr;             // required: where Task commands run
  std::shared_ptr<ManagedState> state;  // handed to `state` commands
  // Where page channels send; without it their messages are dropped.
  std::shared_ptr<port::PageEvents> events = nullptr;
  MainRunner* main = nullptr;  // required: where Main commands run
};

class CommandDispatcher {
 public:
  // Throws std::logic_error without a registry, a pool or a main runner.
  explicit CommandDispatcher(DispatcherOptions options);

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

}  // namespace tv::bridge
