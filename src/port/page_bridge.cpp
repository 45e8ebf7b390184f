#include "port/page_bridge.h"

namespace tv::port {

void PageEventHub::attach(std::shared_ptr<PageEvents> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

std::shared_ptr<PageEvents> PageEventHub::sink() const {
  std::lock_guard lock(mu_);
  return sink_;
}

// The sink is called outside the lock: a sink that emits again (or attaches)
// must not deadlock.
void PageEventHub::emit_all(const std::string& event, const std::string& payload_json) {
  if (auto s = sink()) s->emit_all(event, payload_json);
}

void PageEventHub::emit_to(const std::string& window_label, const std::string& event,
                           const std::string& payload_json) {
  if (auto s = sink()) s->emit_to(window_label, event, payload_json);
}

void PageEventHub::channel_send(const std::string& window_label, std::uint64_t channel_id,
                                const std::string& message_json) {
  if (auto s = sink()) s->channel_send(window_label, channel_id, message_json);
}

}  // namespace tv::port
