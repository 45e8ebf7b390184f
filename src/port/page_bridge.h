// The seam between the pages and the back-end. The window host (or the
// browser test host) receives a page's invoke, hands it to the installed
// InvokeHandler, and answers the page's promise with the reply. Events and
// channel messages travel the other way through PageEvents.
//
// JSON crosses this seam as text so that the strict reader of the command
// dispatcher sees exactly what the page sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "runtime/result.h"

namespace tv::bridge {
struct EventMessages;
}

namespace tv::port {

// One call from a page.
struct InvokeRequest {
  std::string command;       // the command's snake_case name
  std::string args_json;     // the argument object (camelCase keys); "{}" when none
  std::string window_label;  // the label of the calling window ("float", "dashboard", ...)
};

// Answers one call exactly once: the JSON text of the value, or the one
// user-facing sentence the page's promise is rejected with. May be called
// from any thread; the host moves the answer to the page's thread.
//
// A plain answer's text is read and written again by the host before it
// reaches the page, so text that is not JSON is refused there. Text the
// program's own compact writer made (json::dump_compact: well-formed JSON,
// valid UTF-8) is answered through written() instead, and the host puts it
// into the page's message as it is: a long reply is then written once.
class InvokeReply {
 public:
  // The host's side: `written` tells that the text is the writer's.
  using Answer = std::function<void(Result<std::string> answer, bool written)>;

  InvokeReply() = default;
  InvokeReply(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): none, like a null function
  // Any callable that takes the answer; it sees written text as plain text.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, InvokeReply> &&
           std::is_invocable_v<F&, Result<std::string>>)
      InvokeReply(F f)  // NOLINT(google-explicit-constructor): callers pass lambdas
      : answer_([f = std::move(f)](Result<std::string> r, bool) mutable { f(std::move(r)); }) {}

  // A reply that tells its callee which answers are written text.
  static InvokeReply telling_written(Answer answer) {
    InvokeReply reply;
    reply.answer_ = std::move(answer);
    return reply;
  }

  void operator()(Result<std::string> answer) const { answer_(std::move(answer), false); }
  // `json_text` from json::dump_compact; anything else is a programming error.
  void written(std::string json_text) const { answer_(std::move(json_text), true); }
  // Passes an answer on as it came.
  void forward(Result<std::string> answer, bool written) const {
    answer_(std::move(answer), written);
  }

  explicit operator bool() const { return static_cast<bool>(answer_); }

 private:
  Answer answer_;
};

// Installed by the application; called on the main thread.
using InvokeHandler = std::function<void(InvokeRequest, InvokeReply)>;

// A page may pass a channel for streamed replies as an argument; it arrives
// in args_json as the object {"__channel__": <id>} and is addressed by the
// calling window's label and that id.
inline constexpr const char* kChannelKey = "__channel__";

// One event on its way to the pages: its name and its payload's JSON text.
// Only an event's declaration makes one for the back-end (bridge/page_events.h:
// a declared name with a described payload type), so an event without a
// declared payload cannot be sent. The host makes its own for window events
// and for events a page sent, which it passes on as they came.
class EventMessage {
 public:
  const std::string& event() const { return event_; }
  const std::string& payload_json() const { return payload_json_; }
  // A state the page shows (whether the bar is docked): the host keeps the
  // latest one per window and hands it to a page that starts listening
  // later, so a page that loads after the change still shows it.
  bool lasting() const { return lasting_; }

 private:
  friend struct tv::bridge::EventMessages;
  friend struct HostEvents;
  EventMessage(std::string event, std::string payload_json, bool lasting = false)
      : event_(std::move(event)), payload_json_(std::move(payload_json)), lasting_(lasting) {}
  std::string event_;
  std::string payload_json_;
  bool lasting_ = false;
};

// The host's own events, which the back-end does not declare.
struct HostEvents {
  // A window's event to its page ("window:moved", "window:drag-drop"); the
  // name begins with "window:" (anything else is a programming error and
  // throws std::logic_error).
  static EventMessage window_event(std::string event, std::string payload_json);
  // An event one page sent to others, passed on unchanged.
  static EventMessage relayed(std::string event, std::string payload_json);
};

// The back-end's way to the pages. Any thread may call these; delivery
// happens on the main thread, in order per window.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // To every window's page.
  virtual void emit_all(const EventMessage& message) = 0;
  // To the page of one window; dropped when no such window exists.
  virtual void emit_to(const std::string& window_label, const EventMessage& message) = 0;
  // One message on a page channel; dropped when the window or channel is gone.
  virtual void channel_send(const std::string& window_label, std::uint64_t channel_id,
                            const std::string& message_json) = 0;
};

// The program's one event sink, built before the window host and handed to
// everything that emits. It forwards to the host's sink once the host is
// attached; until then (and in tests that attach none) events are dropped.
class PageEventHub final : public PageEvents {
 public:
  // Replaces the sink events go to; null drops them again.
  void attach(std::shared_ptr<PageEvents> sink);
  void detach() { attach(nullptr); }

  void emit_all(const EventMessage& message) override;
  void emit_to(const std::string& window_label, const EventMessage& message) override;
  void channel_send(const std::string& window_label, std::uint64_t channel_id,
                    const std::string& message_json) override;

 private:
  std::shared_ptr<PageEvents> sink() const;

  mutable std::mutex mu_;
  std::shared_ptr<PageEvents> sink_;
};

}  // namespace tv::port
