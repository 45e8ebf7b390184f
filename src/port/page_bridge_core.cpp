#include "port/page_bridge_core.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "build_config.h"
#include "port/page_permissions.h"
#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "runtime/strict_json.h"

namespace tv::port {

// Ordered, so that replies and payloads keep the key order the back-end gave them.
using json = nlohmann::ordered_json;

namespace {

// JSON text for a page. Texts from the back-end (error sentences naming a
// file, say) may hold bytes that are not UTF-8; they are replaced rather
// than ending the program with an exception.
std::string to_text(const json& v) { return tv::json::dump_compact(v); }

// Every text the bridge reads goes through the nesting-limited reader: a
// page message thousands of levels deep would otherwise overflow the stack
// in the first copy or walk of the tree. Unreadable text is "discarded".
json parse_message(std::string_view text, std::string* why = nullptr) {
  auto parsed = tv::json::parse_bounded(text);
  if (!parsed) {
    if (why) *why = parsed.error();
    return json(json::value_t::discarded);
  }
  return std::move(parsed).value();
}

// A page's member of the wanted type, or the default: a member of another
// type (a null where a text belongs) is the page's mistake and never ends
// the program.
std::string text_member(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_member(const json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

void log_refusal(const std::string& label, const std::string& why) {
  append_log_line("[bridge] message from " + label + " refused: " + why);
}

bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

std::string reply_message(std::uint64_t id, const Result<std::string>& r, bool written) {
  if (r.ok() && written) {
    // The writer's own text: the message's other members around it, in the
    // layout the whole message would be written in.
    static constexpr std::string_view kHead = R"({"kind":"reply","id":)";
    static constexpr std::string_view kValue = R"(,"ok":true,"value":)";
    const std::string number = std::to_string(id);
    std::string text;
    text.reserve(kHead.size() + number.size() + kValue.size() + r.value().size() + 1);
    text.append(kHead).append(number).append(kValue).append(r.value()) += '}';
    return text;
  }
  json m = {{"kind", "reply"}, {"id", id}};
  if (r.ok()) {
    json value = parse_message(r.value());
    if (value.is_discarded()) {
      m["ok"] = false;
      m["error"] = {{"code", code_name(ErrorCode::Failed)},
                    {"message", "The answer could not be read."}};
    } else {
      m["ok"] = true;
      m["value"] = std::move(value);
    }
  } else {
    // The page's promise is rejected with {code, message}: pages decide by
    // the code and show the message.
    m["ok"] = false;
    m["error"] = {{"code", code_name(r.code())}, {"message", r.error()}};
  }
  return to_text(m);
}

// The channel ids a call passes in its arguments ({"__channel__": id} anywhere).
void collect_channels(const json& v, std::set<std::uint64_t>& out) {
  if (v.is_object()) {
    if (v.size() == 1 && v.contains(kChannelKey) && v[kChannelKey].is_number_unsigned()) {
      out.insert(v[kChannelKey].get<std::uint64_t>());
      return;
    }
    for (const auto& [k, item] : v.items()) collect_channels(item, out);
  } else if (v.is_array()) {
    for (const auto& item : v) collect_channels(item, out);
  }
}

// An event's payload text as a value to embed: null when empty or unreadable.
json payload_value(const std::string& payload_json) {
  json payload = parse_message(payload_json.empty() ? "null" : payload_json);
  if (payload.is_discarded()) payload = nullptr;
  return payload;
}

std::string event_message(const std::string& event, const std::string& payload_json) {
  return to_text(json{{"kind", "event"}, {"event", event}, {"payload", payload_value(payload_json)}});
}

}  // namespace

struct PageBridgeCore::State : std::enable_shared_from_this<PageBridgeCore::State> {
  Deliver deliver;
  std::shared_ptr<MainRunner> main;
  InvokeHandler invoke;
  std::function<void(const PageEmitted&)> on_emit;
  OperationHandler operation;
  struct Page {
    std::string label;
    // A reloaded window gets a new document under the same key; answers and
    // channel messages meant for the old one must not reach the new one,
    // whose call and channel ids start again at 1.
    std::uint64_t generation = 0;
    std::set<std::string> listening;
    std::set<std::uint64_t> channels;  // of calls not answered yet
  };
  std::map<std::string, Page> pages;  // main thread only
  std::uint64_t next_generation = 1;

  // The latest payload of each lasting event, per target window ("" for
  // every window), in the order sent. Main thread only.
  struct Latest {
    std::uint64_t order = 0;
    std::string payload_json;
  };
  std::map<std::pair<std::string, std::string>, Latest> latest;
  std::uint64_t next_order = 1;

  // Main thread.
  void send_event(const std::optional<std::string>& target, const std::string& event,
                  const std::string& payload_json, bool lasting = false) {
    if (lasting) latest[{target.value_or(""), event}] = Latest{next_order++, payload_json};
    std::optional<std::string> text;
    for (const auto& [key, page] : pages) {
      if (target && page.label != *target) continue;
      if (!page.listening.count(event)) continue;
      if (!text) text = event_message(event, payload_json);
      deliver(key, *text);
    }
  }

  void send_channel(const std::string& label, std::uint64_t id, const std::string& message_json) {
    json message = parse_message(message_json);
    if (message.is_discarded()) return;
    const std::string text = to_text(json{{"kind", "channel"}, {"id", id}, {"message", message}});
    for (const auto& [key, page] : pages) {
      if (page.label == label && page.channels.count(id)) deliver(key, text);
    }
  }

  // Answers a page's call; any thread. The call's channels close with it.
  InvokeReply replier(const std::string& page_key, std::uint64_t id,
                      std::set<std::uint64_t> call_channels = {}) {
    std::weak_ptr<State> weak = shared_from_this();
    auto once = std::make_shared<std::once_flag>();
    auto main_runner = main;
    const std::uint64_t generation = pages.at(page_key).generation;
    return InvokeReply::telling_written(
        [weak, main_runner, page_key, id, generation, once,
         call_channels = std::move(call_channels)](Result<std::string> r, bool written) {
          std::call_once(*once, [&] {
            auto text = std::make_shared<std::string>(reply_message(id, r, written));
            main_runner->post([weak, page_key, generation, text, call_channels] {
              auto self = weak.lock();
              if (!self) return;
              auto it = self->pages.find(page_key);
              if (it == self->pages.end() || it->second.generation != generation) return;
              for (auto ch : call_channels) it->second.channels.erase(ch);
              self->deliver(page_key, *text);
            });
          });
        });
  }

  void handle_event_op(Page& page, const std::string& op, const json& args,
                       const InvokeReply& reply) {
    const std::string event = text_member(args, "event");
    if (!valid_event_name(event)) return reply(err("invalid event name"));
    if (op == "event:listen") {
      page.listening.insert(event);
      return reply(listen_answer(page, event));
    }
    if (op == "event:unlisten") {
      page.listening.erase(event);
      return reply(std::string("null"));
    }
    PageEmitted e;
    e.event = event;
    e.payload_json = args.contains("payload") ? to_text(args["payload"]) : "null";
    e.source_label = page.label;
    if (op == "event:emit_to") {
      if (!args.contains("label") || !args["label"].is_string()) return reply(err("missing label"));
      e.target_label = args["label"].get<std::string>();
    }
    const bool lasting =
        args.contains("lasting") && args["lasting"].is_boolean() && args["lasting"].get<bool>();
    reply(std::string("null"));
    if (on_emit) on_emit(e);
    send_event(e.target_label, e.event, e.payload_json, lasting);
  }

  // The answer to a page's listen: the latest payload of a lasting event
  // for its window, as {"replay": payload}, or null. The page hands it to
  // the new handler alone, marked as a replay, so a page that loads after a
  // change still shows it and can tell it from a change happening now.
  std::string listen_answer(const Page& page, const std::string& event) const {
    const Latest* best = nullptr;
    for (const std::string& target : {page.label, std::string()}) {
      auto it = latest.find({target, event});
      if (it != latest.end() && (!best || it->second.order > best->order)) best = &it->second;
    }
    if (!best) return "null";
    return to_text(json{{"replay", payload_value(best->payload_json)}});
  }
};

namespace {

class CoreEvents final : public PageEvents {
 public:
  CoreEvents(std::weak_ptr<PageBridgeCore::State> s, std::shared_ptr<MainRunner> main)
      : state_(std::move(s)), main_(std::move(main)) {}
  void emit_all(const EventMessage& m) override {
    post([m](auto& s) { s.send_event(std::nullopt, m.event(), m.payload_json(), m.lasting()); });
  }
  void emit_to(const std::string& label, const EventMessage& m) override {
    post([label, m](auto& s) { s.send_event(label, m.event(), m.payload_json(), m.lasting()); });
  }
  void channel_send(const std::string& label, std::uint64_t id,
                    const std::string& message_json) override {
    post([label, id, message_json](auto& s) { s.send_channel(label, id, message_json); });
  }

 private:
  template <class F>
  void post(F f) {
    main_->post([weak = state_, f = std::move(f)] {
      if (auto s = weak.lock()) f(*s);
    });
  }
  std::weak_ptr<PageBridgeCore::State> state_;
  std::shared_ptr<MainRunner> main_;
};

}  // namespace

PageBridgeCore::PageBridgeCore(Deliver deliver, std::shared_ptr<MainRunner> main)
    : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->main = required(std::move(main), "the main-thread runner");
}

PageBridgeCore::~PageBridgeCore() = default;

void PageBridgeCore::set_invoke_handler(InvokeHandler h) { state_->invoke = std::move(h); }
void PageBridgeCore::set_page_event_handler(std::function<void(const PageEmitted&)> h) {
  state_->on_emit = std::move(h);
}
void PageBridgeCore::set_operation_handler(OperationHandler h) { state_->operation = std::move(h); }

void PageBridgeCore::add_page(const std::string& key, const std::string& label) {
  state_->pages[key] = State::Page{label, state_->next_generation++, {}, {}};
}

void PageBridgeCore::remove_page(const std::string& key) { state_->pages.erase(key); }

void PageBridgeCore::receive(const std::string& key, const std::string& message) {
  auto it = state_->pages.find(key);
  if (it == state_->pages.end()) return;
  std::string why;
  json m = parse_message(message, &why);
  if (m.is_discarded()) return log_refusal(it->second.label, why);
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number_unsigned()) return;
  const auto id = m["id"].get<std::uint64_t>();
  const std::string kind = text_member(m, "kind");
  if (kind == "invoke") {
    InvokeRequest req;
    req.args_json =
        m.contains("args") && m["args"].is_string() ? m["args"].get<std::string>() : "{}";
    // Channels passed to the call take messages until it is answered.
    std::set<std::uint64_t> call_channels;
    const json args = parse_message(req.args_json, &why);
    // Other unreadable arguments are the dispatcher's to answer, as before.
    if (args.is_discarded() && why.find("nesting deeper") != std::string::npos) {
      log_refusal(it->second.label, why);
      return state_->replier(key, id)(err("unreadable arguments"));
    }
    collect_channels(args, call_channels);
    it->second.channels.insert(call_channels.begin(), call_channels.end());
    auto reply = state_->replier(key, id, std::move(call_channels));
    if (!m.contains("command") || !m["command"].is_string()) return reply(err("missing command"));
    req.command = m["command"].get<std::string>();
    req.window_label = it->second.label;
    if (!state_->invoke) return reply(err("unknown command " + req.command));
    return state_->invoke(std::move(req), std::move(reply));
  }
  if (kind == "op") {
    const std::string op = text_member(m, "op");
    if (auto ok = check_page_operation(it->second.label, op); !ok)
      return state_->replier(key, id)(std::move(ok).take_error());
    const json args = m.contains("args") && m["args"].is_object() ? m["args"] : json::object();
    if (op.rfind("event:", 0) == 0)
      return state_->handle_event_op(it->second, op, args, state_->replier(key, id));
    // Channels passed to an operation (a download's progress) take messages
    // until it is answered, as a command's do.
    std::set<std::uint64_t> op_channels;
    collect_channels(args, op_channels);
    it->second.channels.insert(op_channels.begin(), op_channels.end());
    auto reply = state_->replier(key, id, std::move(op_channels));
    if (!state_->operation) return reply(err(op + " is not available"));
    return state_->operation(it->second.label, op, args.dump(), std::move(reply));
  }
  state_->replier(key, id)(err("unknown message"));
}

std::shared_ptr<PageEvents> PageBridgeCore::events() {
  return std::make_shared<CoreEvents>(state_, state_->main);
}

std::string file_drop_payload(const std::vector<std::string>& paths, int x, int y) {
  return to_text({{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void handle_host_operation(Windows& windows, WindowLayout& layout, Monitors& monitors,
                           ProcessControl& process, const std::string& caller,
                           const std::string& op, const std::string& args_json,
                           const InvokeReply& reply) {
  const json args = parse_message(args_json);
  const std::string label = args.is_object() && args.contains("label") && args["label"].is_string()
                                ? args["label"].get<std::string>()
                                : caller;
  auto done = [&](const Status& s) {
    reply(s.ok() ? Result<std::string>(std::string("null")) : Result<std::string>(err(s.error())));
  };
  auto value = [&](const json& v) { reply(to_text(v)); };
  auto monitor_json = [](const std::optional<MonitorInfo>& m) -> json {
    if (!m) return nullptr;
    return {{"name", m->name},
            {"position", {{"x", m->position.x}, {"y", m->position.y}}},
            {"size", {{"width", m->size.width}, {"height", m->size.height}}},
            {"scaleFactor", m->scale_factor}};
  };
  if (op == "app:name") return value(std::string(build::kProductName));
  if (op == "app:version") return value(std::string(build::kAppVersion));
  if (op == "app:identifier") return value(std::string(build::kAppIdentifier));
  if (op == "window:get_all_windows") return value(windows.window_labels());
  if (op == "webview:get_all_webviews") return value(windows.window_labels());
  if (op == "window:current_monitor") return value(monitor_json(monitors.current_monitor(label)));
  if (op == "window:primary_monitor") return value(monitor_json(monitors.primary_monitor()));
  if (op == "window:available_monitors") {
    json list = json::array();
    for (const auto& m : monitors.monitors()) list.push_back(monitor_json(m));
    return value(list);
  }
  if (op == "window:cursor_position") {
    auto p = monitors.cursor_position();
    return value(p ? json{{"x", p->x}, {"y", p->y}} : json(nullptr));
  }
  if (op == "opener:open_url") {
    const std::string url = text_member(args, "url");
    if (!link_target_allowed(url)) return reply(err("This address can't be opened."));
    return done(process.open_url(url));
  }
  if (op == "process:exit") {
    const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
    reply(std::string("null"));
    return process.exit(code);
  }
  if (op == "process:restart") {
    reply(std::string("null"));
    return process.restart();
  }
  // Everything below acts on one window.
  if (op.rfind("window:", 0) == 0 || op.rfind("webview:", 0) == 0) {
    if (!windows.has_window(label)) return reply(err("no window " + label));
  }
  if (op == "window:outer_position" || op == "window:inner_position" ||
      op == "webview:webview_position") {
    auto p = layout.outer_position(label);
    if (!p) return reply(std::move(p).take_error());
    return value({{"x", p->x}, {"y", p->y}});
  }
  if (op == "window:outer_size" || op == "window:inner_size" || op == "webview:webview_size") {
    auto s = layout.outer_size(label);
    if (!s) return reply(std::move(s).take_error());
    return value({{"width", s->width}, {"height", s->height}});
  }
  if (op == "window:scale_factor") {
    auto s = layout.scale_factor(label);
    if (!s) return reply(std::move(s).take_error());
    return value(*s);
  }
  if (op == "window:title") {
    auto t = windows.title(label);
    if (!t) return reply(std::move(t).take_error());
    return value(*t);
  }
  if (op == "window:is_visible") return value(windows.is_visible(label));
  if (op == "window:is_focused") return value(windows.is_focused(label));
  if (op == "window:show") return done(windows.show(label));
  if (op == "window:hide") return done(windows.hide(label));
  if (op == "window:set_focus") return done(windows.set_focus(label));
  if (op == "window:close") return done(windows.close(label));
  if (op == "window:start_dragging") return done(layout.start_dragging(label));
  if (op == "window:set_always_on_top") {
    return done(layout.set_always_on_top(label, bool_member(args, "value")));
  }
  if (op == "window:set_position") {
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number()) {
      return reply(err("invalid position"));
    }
    return done(layout.set_position(label, {args["x"].get<int>(), args["y"].get<int>()}));
  }
  reply(err(op + " is not available"));
}

}  // namespace tv::port
