// The fake host as it lives and its pages: page commands answered at once,
// page events and channel messages recorded.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

// The recorder behind page_events(). Ownership is shared with whoever took that pointer, so it can
// still be written to after the host is gone. `mu` guards both lists.
class FakeWindowHost::Sink final : public PageEvents {
 public:
  void emit_all(const EventMessage& m) override {
    std::lock_guard l(mu);
    // An empty target marks an event for all windows. emit_to() stores the label instead, without
    // checking that such a window exists.
    events.push_back({std::nullopt, m.event(), m.payload_json()});
  }
  void emit_to(const std::string& label, const EventMessage& m) override {
    std::lock_guard l(mu);
    events.push_back({label, m.event(), m.payload_json()});
  }
  void channel_send(const std::string& label, std::uint64_t id,
                    const std::string& message) override {
    std::lock_guard l(mu);
    channels.push_back({label, id, message});
  }
  mutable std::mutex mu;
  std::vector<RecordedEvent> events;
  std::vector<RecordedChannelMessage> channels;
};

// One monitor at the origin with scale 1 is there from the start, so a test needs set_monitors()
// only for other layouts.
FakeWindowHost::FakeWindowHost()
    : monitors_{{"fake-0", {0, 0}, {1920, 1080}, 1.0}}, sink_(std::make_shared<Sink>()) {}

FakeWindowHost::~FakeWindowHost() = default;

std::shared_ptr<PageEvents> FakeWindowHost::page_events() { return sink_; }

Result<std::string> FakeWindowHost::invoke_from_page(const std::string& label,
                                                     const std::string& command,
                                                     const std::string& args_json) {
  if (!invoke_) return err("no invoke handler");
  std::optional<Result<std::string>> answer;
  invoke_({command, args_json, label}, [&answer](Result<std::string> r) {
    // The first answer counts and later ones are dropped. The handler has to answer before it
    // returns, or the caller gets the error below.
    if (!answer) answer = std::move(r);
  });
  if (!answer) return err("the command did not answer at once");
  return std::move(*answer);
}

void FakeWindowHost::emit_from_page(const std::string& label, const std::string& event,
                                    const std::string& payload_json,
                                    std::optional<std::string> target) {
  PageEmitted e{event, payload_json, label, target};
  // The handler runs before the page's event is recorded, so events it emits itself come earlier
  // in events(). The sink's lock isn't held here, since such an emit takes it.
  if (on_emit_) on_emit_(e);
  if (target) {
    sink_->emit_to(*target, HostEvents::relayed(event, payload_json));
  } else {
    sink_->emit_all(HostEvents::relayed(event, payload_json));
  }
}

std::vector<RecordedEvent> FakeWindowHost::events() const {
  // The list is copied under the lock, so the caller can walk the result while other threads go on
  // recording.
  std::lock_guard l(sink_->mu);
  return sink_->events;
}

std::vector<RecordedChannelMessage> FakeWindowHost::channel_messages() const {
  std::lock_guard l(sink_->mu);
  return sink_->channels;
}

void FakeWindowHost::clear_events() {
  std::lock_guard l(sink_->mu);
  sink_->events.clear();
  sink_->channels.clear();
}

}  // namespace tv::port::testing
