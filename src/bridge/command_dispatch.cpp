/*
 * Carries a page's command request from its name to a single reply. The dispatcher looks the name
 * up in the command table, takes a copy of the body from the registry, and posts a job to the task
 * pool or the main thread as the row says. The job parses the argument text, reads the arguments
 * in row order into an `Invocation`, runs the body and writes its result as compact JSON. Failures
 * on the way become error replies, and a job dropped before it ran still answers. The registry can
 * be read and wired from several threads, guarded by one lock.
 */
#include "bridge/command_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "runtime/assign_or_return.h"
#include "runtime/main_thread.h"
#include "runtime/task_pool.h"

namespace tv::bridge {

namespace {

using json::Json;

// One read argument. Absent optional arguments hold monostate.
using Value = std::variant<std::monostate, std::string, bool, double, Json,
                           std::vector<std::string>, PageChannel>;

const char* json_type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "an unknown value";
}

// Without a default label, compilers that warn about unhandled enumerators will point here when a
// kind is added. Injected kinds fall through to the general phrase.
const char* expected_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return "a string";
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      return "true or false";
    case ArgKind::Number:
      return "a number";
    case ArgKind::OptValue:
      return "a value";
    case ArgKind::TextList:
      return "a list of strings";
    case ArgKind::List:
      return "a list";
    case ArgKind::Object:
      return "an object";
    case ArgKind::Settings:
      return "the settings object";
    case ArgKind::Page:
      return "a page name";
    case ArgKind::Channel:
      return "a channel";
    case ArgKind::App:
    case ArgKind::State:
      break;
  }
  return "a value";
}

// Kinds that may be absent or null. Their slots then stay empty, so the accessor for such a kind
// has to cope with a null pointer.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptText || kind == ArgKind::OptFlag || kind == ArgKind::OptValue;
}

// Reads one present, non-null value of `kind`; an error detail otherwise.
Result<Value> read_value(ArgKind kind, const Json& v, const std::string& window_label,
                         const std::shared_ptr<port::PageEvents>& events,
                         const ArgumentCheck& settings_check) {
  // Names the type of the whole argument, even when a single item inside it was at fault.
  auto wrong = [&]() -> Error {
    return err(std::string("expected ") + expected_name(kind) + ", got " + json_type_name(v));
  };
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (!v.is_string()) return wrong();
      return Value(v.get<std::string>());
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      if (!v.is_boolean()) return wrong();
      return Value(v.get<bool>());
    case ArgKind::Number:
      // Integers pass too and are widened to double, so 200 becomes 200.0.
      if (!v.is_number()) return wrong();
      return Value(v.get<double>());
    case ArgKind::OptValue:
      return Value(Json(v));
    case ArgKind::TextList: {
      if (!v.is_array()) return wrong();
      std::vector<std::string> texts;
      texts.reserve(v.size());
      for (const auto& item : v) {
        // One item of another type refuses the whole list; nothing is skipped or converted.
        if (!item.is_string()) return wrong();
        texts.push_back(item.get<std::string>());
      }
      return Value(std::move(texts));
    }
    case ArgKind::List:
      if (!v.is_array()) return wrong();
      return Value(Json(v));
    case ArgKind::Object:
      // Speaker label to name: every value is a text.
      if (!v.is_object()) return wrong();
      for (const auto& [key, item] : v.items()) {
        if (!item.is_string())
          return err(std::string("expected an object of strings, got ") + json_type_name(item) +
                     " as a value");
      }
      return Value(Json(v));
    case ArgKind::Settings: {
      if (!v.is_object()) return wrong();
      // Read as a whole record here, so a body never sees a partial one.
      if (settings_check) {
        // The check is optional. When none is set, being an object is the only condition.
        if (auto st = settings_check(v); !st) {
          return err("not a settings record: " + st.error());
        }
      }
      return Value(Json(v));
    }
    case ArgKind::Page: {
      if (!v.is_string()) return wrong();
      auto name = v.get<std::string>();
      // Only the failure matters here: an unlisted name returns early with a text such as "unknown
      // page: camera".
      TV_ASSIGN_OR_RETURN(auto r, one_of(name, permission_pages(), "page"));
      return Value(std::move(name));
    }
    case ArgKind::Channel: {
      // The object must hold the channel key and nothing else, so an ordinary object that happens
      // to contain it is refused.
      if (!v.is_object() || v.size() != 1 || !v.contains(port::kChannelKey)) return wrong();
      const Json& id = v[port::kChannelKey];
      // The JSON library stores a parsed non-negative integer as unsigned, while a value built
      // from a signed C++ integer stays signed; both are accepted. A negative or fractional id is
      // refused.
      if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
        return wrong();
      }
      return Value(PageChannel(window_label, id.get<std::uint64_t>(), events));
    }
    case ArgKind::App:
    case ArgKind::State:
      break;
  }
  // Reached for injected kinds, which `read_arguments` skips before calling here.
  return err("not a page argument");
}

// Answers the page once. When the owner drops it unanswered (a task that
// never ran because the pool shut down) the page still gets an answer.
class ReplyOnce {
 public:
  ReplyOnce(std::string command, port::InvokeReply reply)
      : command_(std::move(command)), reply_(std::move(reply)) {}
  // Runs when the last owner lets go. If the job never ran, or ended without answering, this is
  // the page's only reply.
  ~ReplyOnce() {
    // The exchange sets the flag and returns its earlier value in one step, so of two competing
    // callers just one sees false and replies.
    if (!answered_.exchange(true)) {
      reply_(err("command " + command_ + " was stopped before it answered"));
    }
  }
  // A copy would carry a flag of its own and could answer the same request a second time.
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(Result<std::string> result) {
    if (answered_.exchange(true)) return;
    reply_(std::move(result));
  }
  // The body's value as the compact writer wrote it.
  void answer_written(std::string json_text) {
    if (answered_.exchange(true)) return;
    reply_.written(std::move(json_text));
  }

 private:
  std::string command_;
  port::InvokeReply reply_;
  std::atomic<bool> answered_{false};
};

// Reads the arguments and runs the body; answers exactly once.
void run_call(const CommandSpec& spec, const port::InvokeRequest& request, const CommandBody& body,
              const ArgumentCheck& settings_check, const std::shared_ptr<ManagedState>& state,
              const std::shared_ptr<port::PageEvents>& events, ReplyOnce& reply) {
  // Parsing, reading, the body and the writing of its result all run inside this block, so an
  // exception becomes an error reply and does not escape into the pool or the main loop.
  try {
    // Blank text leaves this empty object in place. A command whose arguments are all optional or
    // injected then runs, and another reports its first required argument as missing.
    Json args = Json::object();
    const auto& text = request.args_json;
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = json::parse_strict(text);
      if (!parsed) {
        reply.answer(err("command " + std::string(spec.name) +
                         " could not read its arguments: " + parsed.error()));
        return;
      }
      // A payload that is not an object has no members.
      if (parsed->is_object()) args = std::move(*parsed);
    }
    Invocation inv(spec, request.window_label, state, events);
    if (auto st = inv.read_arguments(args, settings_check); !st) {
      reply.answer(std::move(st).take_error());
      return;
    }
    auto result = body(inv);
    if (!result) {
      reply.answer(std::move(result).take_error());
      return;
    }
    // Takes the path for text that is already written JSON. Errors go through `answer` instead,
    // and both share the one flag.
    reply.answer_written(json::dump_compact(*result));
  } catch (const std::exception& e) {
    // A `std::logic_error` thrown by an accessor for a wrong key or kind ends up here too, with
    // its text in the reply.
    reply.answer(err("command " + std::string(spec.name) + " failed: " + e.what()));
  } catch (...) {
    reply.answer(err("command " + std::string(spec.name) + " failed"));
  }
}

}  // namespace

// ---- PageChannel -----------------------------------------------------------

void PageChannel::send(const json::Json& message) const {
  if (events_) events_->channel_send(window_label_, id_, json::dump_compact(message));
}

// Makes one copy of the value. Copies of the `JsonArg` then share it, and it outlives the parsed
// arguments it came from.
JsonArg::JsonArg(const json::Json& value) : value_(std::make_shared<const Json>(value)) {}

// ---- Invocation ------------------------------------------------------------

struct Invocation::Values {
  // Slot i belongs to argument i of the command's row, so a row may have at most `kMaxArgs`
  // arguments. A slot starts as monostate, which stands for "not read".
  std::array<Value, kMaxArgs> values;
};

Invocation::Invocation(const CommandSpec& spec, std::string window_label,
                       std::shared_ptr<ManagedState> state,
                       std::shared_ptr<port::PageEvents> events)
    : spec_(spec),
      window_label_(std::move(window_label)),
      state_(std::move(state)),
      events_(std::move(events)),
      values_(std::make_unique<Values>()) {}

// Defined here because `Values` is a complete type only in this file, and destroying the owning
// pointer needs the complete type.
Invocation::~Invocation() = default;

// Goes through the row in order and stops at the first failure, so the error names the earliest
// bad argument. Keys the row does not list are ignored. The body must not run after a failure,
// since later slots are still empty.
Status Invocation::read_arguments(const json::Json& args, const ArgumentCheck& settings_check) {
  auto specs = spec_.args();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ArgSpec& a = specs[i];
    if (is_injected(a.kind)) continue;
    // `find` is called only on an object. For another type the iterator is the end, and the next
    // condition returns before it is dereferenced.
    auto it = args.is_object() ? args.find(a.key) : args.end();
    // Null is treated like a missing key, so a required argument sent as null is reported as
    // missing and not as having the wrong type.
    if (!args.is_object() || it == args.end() || it->is_null()) {
      if (is_optional(a.kind)) continue;
      return err(argument_error_text(spec_.name, a.key, "missing"));
    }
    auto v = read_value(a.kind, *it, window_label_, events_, settings_check);
    if (!v) return err(argument_error_text(spec_.name, a.key, v.error()));
    values_->values[i] = std::move(*v);
  }
  return {};
}

namespace {

// Tells two situations apart. A null pointer means the row has the argument but no value was read;
// an exception means the body asked for a key or kind that its row does not have. Asking for an
// optional text through `text` throws, for example, because the kinds differ.
template <class T>
const T* find_value(const CommandSpec& spec, const std::array<Value, kMaxArgs>& values,
                    std::string_view key, std::initializer_list<ArgKind> kinds) {
  auto specs = spec.args();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].key != key) continue;
    for (ArgKind k : kinds) {
      if (specs[i].kind == k) {
        if (std::holds_alternative<std::monostate>(values[i])) return nullptr;
        // `T` must be the type that `read_value` stores for the kind: a page is held as a string,
        // while lists, objects and settings are held as JSON. Another type would make `std::get`
        // throw.
        return &std::get<T>(values[i]);
      }
    }
    break;
  }
  throw std::logic_error("command " + std::string(spec.name) + " has no argument " +
                         std::string(key) + " of that kind");
}

// A required argument has a value once `read_arguments` has succeeded, so the exception points to
// a body reached without that. The returned reference points into the `Invocation` and must not
// outlive it.
template <class T>
const T& required(const T* p, const CommandSpec& spec, std::string_view key) {
  if (!p) {
    throw std::logic_error("argument " + std::string(key) + " of " + std::string(spec.name) +
                           " was not read");
  }
  return *p;
}

}  // namespace

const std::string& Invocation::text(std::string_view key) const {
  return required(find_value<std::string>(spec_, values_->values, key, {ArgKind::Text}), spec_,
                  key);
}

// Returns a copy, so unlike the reference from `text` it may be kept after the call.
std::optional<std::string> Invocation::opt_text(std::string_view key) const {
  const auto* p = find_value<std::string>(spec_, values_->values, key, {ArgKind::OptText});
  return p ? std::optional<std::string>(*p) : std::nullopt;
}

bool Invocation::flag(std::string_view key) const {
  return required(find_value<bool>(spec_, values_->values, key, {ArgKind::Flag}), spec_, key);
}

std::optional<bool> Invocation::opt_flag(std::string_view key) const {
  const auto* p = find_value<bool>(spec_, values_->values, key, {ArgKind::OptFlag});
  return p ? std::optional<bool>(*p) : std::nullopt;
}

double Invocation::number(std::string_view key) const {
  return required(find_value<double>(spec_, values_->values, key, {ArgKind::Number}), spec_, key);
}

// Null when the page sent nothing or null. Otherwise the pointer is valid as long as this
// `Invocation` lives.
const json::Json* Invocation::opt_value(std::string_view key) const {
  return find_value<Json>(spec_, values_->values, key, {ArgKind::OptValue});
}

const std::vector<std::string>& Invocation::texts(std::string_view key) const {
  return required(
      find_value<std::vector<std::string>>(spec_, values_->values, key, {ArgKind::TextList}), spec_,
      key);
}

const json::Json& Invocation::list(std::string_view key) const {
  return required(find_value<Json>(spec_, values_->values, key, {ArgKind::List}), spec_, key);
}

const json::Json& Invocation::object(std::string_view key) const {
  return required(find_value<Json>(spec_, values_->values, key, {ArgKind::Object}), spec_, key);
}

const json::Json& Invocation::settings(std::string_view key) const {
  return required(find_value<Json>(spec_, values_->values, key, {ArgKind::Settings}), spec_, key);
}

// The name was matched against the permission pages while reading, so a body need not check it
// again.
const std::string& Invocation::page(std::string_view key) const {
  return required(find_value<std::string>(spec_, values_->values, key, {ArgKind::Page}), spec_,
                  key);
}

const PageChannel& Invocation::channel(std::string_view key) const {
  return required(find_value<PageChannel>(spec_, values_->values, key, {ArgKind::Channel}), spec_,
                  key);
}

// Lets a body refuse a value by its own rules in the same wording as the reader's errors.
Error Invocation::argument_error(std::string_view key, std::string_view detail) const {
  return err(argument_error_text(spec_.name, key, detail));
}

// ---- texts -------------------------------------------------------------------

std::string not_wired_refusal(std::string_view command) {
  // For a command that is in the table but has no body. A name the table does not know gets the
  // text of `unknown_command_error`.
  return "unknown command: " + std::string(command) + " is not available in this version";
}

std::string unknown_command_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

// The detail "missing" is a keyword compared literally: it gives "argument `id` is missing". Other
// details are appended after "is invalid: ".
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view detail) {
  return "command " + std::string(command) + ": argument `" + std::string(key) + "` " +
         (detail == "missing" ? std::string("is missing") : "is invalid: " + std::string(detail));
}

Error unknown_value(std::string_view what, std::string_view value) {
  return err("unknown " + std::string(what) + ": " + std::string(value));
}

// Compares exactly, including case. The accepted value comes back as a copy, otherwise the error
// names what was unknown.
Result<std::string> one_of(const std::string& value, std::span<const std::string_view> accepted,
                           std::string_view what) {
  for (auto a : accepted) {
    if (a == value) return value;
  }
  return unknown_value(what, value);
}

// ---- registry ----------------------------------------------------------------

void CommandRegistry::register_command(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command(name);
  // Wiring mistakes throw, while the errors a page can cause are returned as results.
  if (!spec) throw std::logic_error("no command named " + std::string(name) + " in the table");
  if (!body) throw std::logic_error("empty body for command " + std::string(name));
  std::unique_lock lock(mu_);
  // `emplace` leaves an existing entry alone, so a second registration throws and the first body
  // stays in place.
  auto [it, inserted] = bodies_.emplace(spec->name, std::move(body));
  if (!inserted) throw std::logic_error("command " + std::string(name) + " is already wired");
}

bool CommandRegistry::is_wired(std::string_view name) const {
  std::shared_lock lock(mu_);
  return bodies_.count(name) != 0;
}

// Affects later dispatches only; a job already posted keeps the check it was given.
void CommandRegistry::set_settings_check(ArgumentCheck check) {
  std::unique_lock lock(mu_);
  settings_check_ = std::move(check);
}

ArgumentCheck CommandRegistry::settings_check() const {
  std::shared_lock lock(mu_);
  return settings_check_;
}

CommandBody CommandRegistry::body(const CommandSpec& spec) const {
  {
    std::shared_lock lock(mu_);
    auto it = bodies_.find(spec.name);
    // Hands out a copy, so the lock is released before the body runs. A slow body does not block
    // registration, and a body may use the registry itself.
    if (it != bodies_.end()) return it->second;
  }
  // A command without a body still gets a callable, so its refusal takes the usual path. Its
  // arguments are read first, and a bad one is reported in place of this text.
  return [](Invocation& inv) -> Result<json::Json> {
    return err(ErrorCode::UnknownCommand, not_wired_refusal(inv.command()));
  };
}

std::vector<CommandDeclaration> CommandRegistry::declarations() const {
  std::shared_lock lock(mu_);
  std::vector<CommandDeclaration> out;
  out.reserve(declarations_.size());
  for (const auto& [name, d] : declarations_) out.push_back(d);
  // Sorting makes the list independent of the order in which commands were wired.
  std::sort(out.begin(), out.end(), [](const CommandDeclaration& a, const CommandDeclaration& b) {
    return a.name < b.name;
  });
  return out;
}

void CommandRegistry::add_declared(CommandDeclaration declaration, CommandBody body) {
  // Checked before anything is stored, so a declaration that does not match leaves the registry as
  // it was. It also guarantees that the lookup on the next line finds the row.
  if (auto st = matches_table(declaration); !st) throw std::logic_error(st.error());
  const CommandSpec* spec = find_command(declaration.name);
  register_command(spec->name, std::move(body));
  // Taken only after `register_command` has returned, because that function locks the same mutex
  // and a thread must not lock it twice.
  std::unique_lock lock(mu_);
  declaration.name = spec->name;  // the table's own text outlives the caller's
  declarations_.emplace(spec->name, std::move(declaration));
}

// Compares name, thread and arguments in that order and reports the first difference. The same
// arguments in another order do not match.
Status matches_table(const CommandDeclaration& d) {
  const CommandSpec* spec = find_command(d.name);
  const std::string name(d.name);
  if (!spec) return err("no command named " + name + " in the table");
  if (spec->runs != d.runs) {
    return err("command " + name + " runs on the " +
               (spec->runs == Runs::Main ? "main thread" : "task pool") + " in the table");
  }
  auto row = spec->args();
  auto describe = [](std::span<const ArgSpec> args) {
    std::string out;
    for (const auto& a : args) {
      if (!out.empty()) out += ", ";
      // Prints the kind as its enumerator's number, so two lists with equal keys still look
      // different in the error.
      out += std::string(a.key) + ":" + std::to_string(static_cast<int>(a.kind));
    }
    return "(" + out + ")";
  };
  bool same = row.size() == d.args.size();
  // Starting from the size comparison keeps `d.args[i]` in range, and the loop ends at the first
  // difference.
  for (std::size_t i = 0; same && i < row.size(); ++i) {
    same = row[i].key == d.args[i].key && row[i].kind == d.args[i].kind;
  }
  if (!same) {
    return err("command " + name + " declares the arguments " + describe(d.args) +
               " but its row reads " + describe(row));
  }
  return {};
}

// ---- dispatcher --------------------------------------------------------------

CommandDispatcher::CommandDispatcher(DispatcherOptions options) : options_(std::move(options)) {
  // These three are required. `state` and `events` may be null; without events, channel messages
  // go nowhere.
  if (!options_.registry) throw std::logic_error("a command dispatcher needs a registry");
  if (!options_.pool) throw std::logic_error("a command dispatcher needs a task pool");
  if (!options_.main) throw std::logic_error("a command dispatcher needs a main-thread runner");
}

bool CommandDispatcher::dispatch(port::InvokeRequest request, port::InvokeReply reply) {
  const CommandSpec* spec = find_command(request.command);
  // False means the table has no such name and nothing was sent. Answering is then up to the
  // caller.
  if (!spec) return false;
  // Shared so that copies of the job use one flag, and the fallback answer waits for the last copy
  // to go. The command name is copied here, before the request is moved into the job.
  auto once = std::make_shared<ReplyOnce>(request.command, std::move(reply));
  auto body = options_.registry->body(*spec);
  auto state = options_.state;
  auto events = options_.events;
  auto check = options_.registry->settings_check();
  // The job may run after this function has returned, so it owns its data and refers to neither
  // the locals nor the dispatcher. Only `spec` is a pointer, and it leads into the command table.
  auto job = [spec, request = std::move(request), body = std::move(body), check = std::move(check),
              state = std::move(state), events = std::move(events),
              once]() { run_call(*spec, request, body, check, state, events, *once); };
  if (spec->runs == Runs::Task) {
    options_.pool->post(std::move(job));
  } else {
    options_.main->run_or_post(std::move(job));
  }
  return true;
}

port::InvokeHandler CommandDispatcher::handler() {
  // Keeps its own copy of the dispatcher, so the handler can outlive the original. The registry,
  // the pool and the main-thread runner are still reached through pointers and must live as long
  // as the handler.
  return [self = *this](port::InvokeRequest request, port::InvokeReply reply) mutable {
    // Copied first, because the request is moved away before the name is needed for the error.
    std::string name = request.command;
    // The reply is needed in two places, the wrapper passed to `dispatch` and the not-found
    // branch, and only one of them uses it.
    auto shared = std::make_shared<port::InvokeReply>(std::move(reply));
    if (!self.dispatch(std::move(request), port::InvokeReply::telling_written(
                                               [shared](Result<std::string> r, bool written) {
                                                 // Passes the flag on unchanged, so text from
                                                 // `answer_written` still counts as finished JSON at
                                                 // the original reply.
                                                 shared->forward(std::move(r), written);
                                               }))) {
      (*shared)(err(ErrorCode::UnknownCommand, unknown_command_error(name)));
    }
  };
}

}  // namespace tv::bridge
