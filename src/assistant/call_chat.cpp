#include "assistant/call_chat.h"

#include <functional>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/service_requests.h"
#include "net/sse_events.h"
#include "net/url_path.h"
#include "runtime/required.h"
#include "runtime/text.h"

namespace tv::assistant {

namespace {

using std::chrono::milliseconds;

constexpr const char* kCouldNotReach =
    "Couldn't reach Talvoruna. Check your connection and try again.";
constexpr const char* kTookTooLong = "The answer took too long. Please ask again.";
constexpr const char* kCutOff = "The answer was cut off. Please ask again.";
constexpr const char* kCouldNotAnswer = "Talvoruna couldn't answer right now. Please try again.";

// The reader's name of a JSON value's kind, for its type errors.
std::string kind_of(const json::Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + json::dump_compact(v);
  if (v.is_array()) return "sequence";
  return "map";
}

Result<std::string> read_string(const json::Json& v) {
  if (!v.is_string()) return err("invalid type: " + kind_of(v) + ", expected a string");
  return v.get<std::string>();
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

Result<ChatMessage> read_chat_message(const json::Json& value) {
  if (value.is_object()) {
    ChatMessage m;
    for (const char* key : {"role", "content"}) {
      const auto it = value.find(key);
      if (it == value.end()) return err(std::string("missing field `") + key + "`");
      auto text = read_string(*it);
      if (!text) return text.failure();
      (std::string_view(key) == "role" ? m.role : m.content) = std::move(*text);
    }
    return m;
  }
  if (value.is_array()) {
    if (value.size() != 2)
      return err("invalid length " + std::to_string(value.size()) +
                 ", expected struct ChatMessage with 2 elements");
    auto role = read_string(value[0]);
    if (!role) return role.failure();
    auto content = read_string(value[1]);
    if (!content) return content.failure();
    return ChatMessage{std::move(*role), std::move(*content)};
  }
  return err("invalid type: " + kind_of(value) + ", expected struct ChatMessage");
}

json::Json chat_message_json(const ChatMessage& message) {
  json::Json o = json::Json::object();
  o["role"] = message.role;
  o["content"] = message.content;
  return o;
}

json::Json chat_delta_event(const std::string& text) {
  json::Json o = json::Json::object();
  o["kind"] = "delta";
  o["text"] = text;
  return o;
}

json::Json chat_done_event() {
  json::Json o = json::Json::object();
  o["kind"] = "done";
  return o;
}

std::string chat_error_text(std::uint16_t status, const std::string& body) {
  if (status == 401) return "Sign in to Talvoruna again to ask about this call.";
  if (status == 404) return "This call is no longer on your account.";
  const auto detail = reply_error_text(body, {ErrorField::Detail});
  if (detail && status < 500) return *detail;
  if (!detail && status == 422) return "That question couldn't be sent. Try a shorter one.";
  return kCouldNotAnswer;
}

CallChat::CallChat(CallChatParts parts) : parts_(std::move(parts)) {
  required(parts_.service.token, "the sign-in token");
  required(parts_.service.api_base, "the API base address");
  required(parts_.clock, "the clock");
}

void CallChat::stop_call_chat() const {
  std::lock_guard lock(slot_stop_mu_);
  active_call_chat_.store(0);
  slot_stop_.request_stop();
}

Status CallChat::ask_about_call(const std::string& id, const std::vector<ChatMessage>& messages,
                                const bridge::PageChannel& channel) const {
  // Token and client first: a chat that fails here leaves the slot alone.
  auto token = parts_.service.token();
  if (!token) return token.failure();
  auto client = http_client_builder().build();
  if (!client) return client.failure();

  // The number, and the slot from whichever chat held it.
  const std::uint64_t n = next_call_chat_id_.fetch_add(1);
  // Requested when this chat loses the slot (a stop, or a newer chat).
  const std::stop_source slot_lost;
  {
    std::lock_guard lock(slot_stop_mu_);
    (void)active_call_chat_.exchange(n);
    slot_stop_.request_stop();
    slot_stop_ = slot_lost;
  }
  struct Release {
    std::atomic<std::uint64_t>& slot;
    std::uint64_t n;
    ~Release() {
      std::uint64_t mine = n;
      slot.compare_exchange_strong(mine, 0);
    }
  } release{active_call_chat_, n};
  auto holds_slot = [&] { return active_call_chat_.load() == n; };
  // A message the page can no longer take is the page's loss, not the chat's.
  auto send = [&](const json::Json& message) {
    try {
      channel.send(message);
    } catch (...) {
    }
  };

  const Clock& clock = *parts_.clock;
  auto log = [&](const std::string& line) {
    if (parts_.log) parts_.log(line);
  };

  json::Json sent = json::Json::array();
  const std::size_t from = messages.size() > kMessagesSent ? messages.size() - kMessagesSent : 0;
  for (std::size_t i = from; i < messages.size(); ++i)
    sent.push_back(chat_message_json(messages[i]));
  json::Json body = json::Json::object();
  body["messages"] = std::move(sent);

  http::Request req;
  req.method = "POST";
  req.url = parts_.service.api_base() + "/api/interview/records/" + net::encode_path_segment(id) +
            "/chat";
  req.headers.push_back(http::bearer_header(token->view()));
  req.headers.push_back({"Accept", "text/event-stream"});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::dump_compact(body);
  req.stream_limits = http::Request::StreamLimits{
      parts_.limits.first_reply, parts_.limits.between_chunks, parts_.limits.refusal_body};
  // Once a 2xx head is in, losing the slot wakes the transfer at once: a
  // server that has gone quiet must not hold a stopped chat until a limit
  // runs out. Before the head the stop only takes effect there, so a
  // refusal still gives its sentence.
  std::stop_source transfer;
  req.stop = transfer.get_token();
  std::optional<std::stop_callback<std::function<void()>>> wake_on_loss;

  const SteadyTime t0 = clock.now();
  auto elapsed = [&] {
    return std::to_string(std::chrono::duration_cast<milliseconds>(clock.now() - t0).count());
  };
  std::uint64_t chars = 0;
  auto chars_text = [&] { return "(" + std::to_string(chars) + " chars)"; };

  // How the stream ended when the chat itself ended it.
  enum class End { None, Stopped, LostAtDelta, Done, ErrorEvent, BlockTooLarge };
  End end = End::None;
  std::string error_message;

  // Before each wait for a chunk: the first one right after a 2xx head,
  // the later ones after each chunk's handling.
  auto go_on_waiting = [&] {
    if (holds_slot()) return true;
    end = End::Stopped;
    return false;
  };
  req.on_head = [&](int status) {
    if (status < 200 || status > 299) return true;
    if (!go_on_waiting()) return false;
    wake_on_loss.emplace(slot_lost.get_token(),
                         std::function<void()>([&transfer] { transfer.request_stop(); }));
    return true;
  };

  req.body_sink = net::sse_body_sink(
      [&](const net::SseEvent& ev, const net::SseData& data) {
        if (ev.event == "delta") {
          auto piece = data.string_field("text");
          if (!piece) return true;
          if (!holds_slot()) {
            end = End::LostAtDelta;
            return false;
          }
          chars += text::code_point_count(*piece);
          send(chat_delta_event(*piece));
        } else if (ev.event == "done") {
          end = End::Done;
          return false;
        } else if (ev.event == "error") {
          end = End::ErrorEvent;
          error_message = data.string_field("message").value_or(kCouldNotAnswer);
          return false;
        }
        return true;
      },
      [&] { end = End::BlockTooLarge; }, go_on_waiting);

  const http::Reply reply = client->send(req);

  // The slot was lost while the transfer waited for a chunk: the client gave
  // up at once, and the chat ends as a stop does.
  if (end == End::None && reply.cancelled) end = End::Stopped;

  switch (end) {
    case End::Stopped:
      log("[call-chat] stopped after " + elapsed() + "ms " + chars_text());
      return {};
    case End::LostAtDelta:
      return {};
    case End::Done:
      log("[call-chat] answered in " + elapsed() + "ms " + chars_text());
      send(chat_done_event());
      return {};
    case End::ErrorEvent:
      log("[call-chat] server error event after " + elapsed() + "ms");
      return err(error_message);
    case End::BlockTooLarge:
      // An event too large to hold is a broken stream.
      log("[call-chat] stream broke after " + elapsed() + "ms " + chars_text());
      return err(chars > 0 ? kCutOff : kCouldNotReach);
    case End::None:
      break;
  }

  if (!reply.has_status()) {
    if (reply.deadline == http::Reply::Deadline::Head) {
      log("[call-chat] no reply after " + elapsed() + "ms");
      return err(kTookTooLong);
    }
    log("[call-chat] request failed after " + elapsed() +
        "ms (connect: " + bool_text(reply.failure == http::Reply::Failure::Connect) +
        ", timeout: " + bool_text(reply.failure == http::Reply::Failure::Timeout) + ")");
    return err(kCouldNotReach);
  }
  if (!reply.success()) {
    // A refusal whose body did not come whole in time counts as empty.
    const std::string refusal =
        reply.outcome == http::Outcome::Complete ? reply.body : std::string();
    log("[call-chat] refused: HTTP " + std::to_string(reply.status));
    return err(chat_error_text(static_cast<std::uint16_t>(reply.status), refusal));
  }
  if (reply.deadline == http::Reply::Deadline::FirstChunk ||
      reply.deadline == http::Reply::Deadline::NextChunk) {
    log("[call-chat] stalled after " + elapsed() + "ms " + chars_text());
    return err(chars > 0 ? kCutOff : kTookTooLong);
  }
  if (reply.outcome == http::Outcome::Complete) {
    log("[call-chat] stream ended without done after " + elapsed() + "ms " + chars_text());
    return err(kCutOff);
  }
  log("[call-chat] stream broke after " + elapsed() + "ms " + chars_text());
  return err(chars > 0 ? kCutOff : kCouldNotReach);
}

}  // namespace tv::assistant
