/*
 * Builds the host's own event messages and forwards events to the attached sink. Each forward
 * copies the shared pointer under the lock and calls through that copy, so a sink replaced
 * meanwhile stays alive until the call returns.
 */
#include "port/page_bridge.h"

#include <stdexcept>

namespace tv::port {

EventMessage HostEvents::window_event(std::string event, std::string payload_json) {
  // Searching backwards from position 0 can match only at the very start: "window:moved" passes,
  // "my-window:moved" throws.
  if (event.rfind("window:", 0) != 0) {
    throw std::logic_error("a host window event is named window:..., not " + event);
  }
  return EventMessage(std::move(event), std::move(payload_json));
}

EventMessage HostEvents::relayed(std::string event, std::string payload_json) {
  return EventMessage(std::move(event), std::move(payload_json));
}

void PageEventHub::attach(std::shared_ptr<PageEvents> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

// Returns a copy, so the caller shares ownership after the lock is released.
std::shared_ptr<PageEvents> PageEventHub::sink() const {
  std::lock_guard lock(mu_);
  return sink_;
}

// The sink is called outside the lock: a sink that emits again (or attaches)
// must not deadlock.
void PageEventHub::emit_all(const EventMessage& message) {
  if (auto s = sink()) s->emit_all(message);
}

void PageEventHub::emit_to(const std::string& window_label, const EventMessage& message) {
  if (auto s = sink()) s->emit_to(window_label, message);
}

void PageEventHub::channel_send(const std::string& window_label, std::uint64_t channel_id,
                                const std::string& message_json) {
  if (auto s = sink()) s->channel_send(window_label, channel_id, message_json);
}

}  // namespace tv::port
