// The chat about a saved call: the user asks the service about one saved
// call record and watches the answer being written. ask_about_call posts
// the conversation (its last 20 messages) to the record's chat endpoint,
// reads the reply as server-sent events and forwards every piece of answer
// text to the page's channel as soon as its event is complete. Failures are
// the command's result, one sentence each; the channel never carries one.
//
// One chat goes on at a time: a slot holds the number of the chat that may
// go on. A new chat takes the slot from an older one, and stop_call_chat
// empties it; a chat that finds the slot taken ends quietly with null. Losing
// the slot also wakes the chat's transfer at once, so a server that has gone
// quiet cannot hold a stopped chat until its time limits run out.
//
// Threads: ask_about_call blocks its caller for the whole chat (run it on the
// task pool); several may run at once and meet only in the slot's atomics.
// stop_call_chat never blocks and may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bridge/command_args.h"
#include "call/recording_files.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"

namespace tv::assistant {

// One message of the conversation, passed through as the page sent it.
struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

// A message as the pages send it: an object with the string keys "role" and
// "content" (other keys ignored), or an array of exactly those two strings.
// Fails with the reader's sentence ("missing field `role`", ...).
Result<ChatMessage> read_chat_message(const json::Json& value);
// {"role": ..., "content": ...}, in that order.
json::Json chat_message_json(const ChatMessage& message);

// What the page's channel receives: {"kind":"delta","text":...} for a piece
// of the answer, {"kind":"done"} once the service finished it.
json::Json chat_delta_event(const std::string& text);
json::Json chat_done_event();

// The user's sentence for a chat request the service refused, from its
// status and its body text (empty when the body could not be read).
std::string chat_error_text(std::uint16_t status, const std::string& body);

// How the chat reaches the service.
struct ServiceAccess {
  // The stored sign-in token, or "Sign in to Talvoruna first".
  std::function<Result<SecretText>()> token;
  // The API base address without a trailing "/".
  std::function<std::string()> api_base;
};

// The limits of one chat's reply.
struct ChatLimits {
  // The response head and the first body chunk together, from the start.
  std::chrono::milliseconds first_reply{45'000};
  // Each later chunk, from the start of each wait.
  std::chrono::milliseconds between_chunks{30'000};
  // The body of a refusal, from the arrival of its head.
  std::chrono::milliseconds refusal_body{30'000};
};

struct CallChatParts {
  ServiceAccess service;
  // Measures the elapsed times of the log lines; never null.
  const Clock* clock = &real_clock();
  call::LogLine log = call::default_log();
  ChatLimits limits = {};
};

class CallChat {
 public:
  // The number of messages sent: the newest ones.
  static constexpr std::size_t kMessagesSent = 20;

  explicit CallChat(CallChatParts parts);

  // One chat about record `id`: every event of the answer has been sent on
  // `channel` before it returns. Success (null for the page) when the
  // answer was done or the chat lost the slot; otherwise the user text.
  Status ask_about_call(const std::string& id, const std::vector<ChatMessage>& messages,
                        const bridge::PageChannel& channel) const;

  // Empties the slot, whatever chat holds it; returns at once.
  void stop_call_chat() const;

  // The slot: the number of the chat that may go on, 0 for none.
  std::uint64_t active_call_chat() const { return active_call_chat_.load(); }

 private:
  CallChatParts parts_;
  mutable std::atomic<std::uint64_t> next_call_chat_id_{1};
  mutable std::atomic<std::uint64_t> active_call_chat_{0};
  // The stop of the transfer of the chat that holds the slot; requested
  // whenever the slot is emptied or taken. Held only to swap or request it.
  mutable std::mutex slot_stop_mu_;
  mutable std::stop_source slot_stop_;
};

}  // namespace tv::assistant
