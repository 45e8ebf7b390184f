/*
 * Checks how a PageEventHub passes events and channel messages to the sink attached to it, what it
 * does with them when none is attached, and that a sink may call back into the hub. Recorded turns
 * each call into one line of text, so a test can compare content and order in a single vector. The
 * last test covers which names window_event accepts.
 */
#include "port/page_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv::port {
namespace {

class Recorded final : public PageEvents {
 public:
  std::vector<std::string> seen;
  void emit_all(const EventMessage& m) override {
    seen.push_back("all " + m.event() + " " + m.payload_json());
  }
  void emit_to(const std::string& label, const EventMessage& m) override {
    seen.push_back("to " + label + " " + m.event() + " " + m.payload_json());
  }
  void channel_send(const std::string& label, std::uint64_t id,
                    const std::string& message) override {
    seen.push_back("channel " + label + "#" + std::to_string(id) + " " + message);
  }
};

TEST(PageEventHub, ForwardsOnlyWhileAHostSinkIsAttached) {
  PageEventHub hub;
  hub.emit_all(HostEvents::relayed("early", "null"));  // no host yet: dropped
  auto host = std::make_shared<Recorded>();
  hub.attach(host);
  hub.emit_all(HostEvents::relayed("history-changed", "null"));
  hub.emit_to("island", HostEvents::relayed("audio-level", "0.5"));
  hub.channel_send("dashboard", 12, "{\"kind\":\"done\"}");
  // The test's own shared_ptr keeps the recorder alive after the hub lets go of it, so its lines
  // can still be read below, where "late" must be absent.
  hub.detach();
  hub.emit_all(HostEvents::relayed("late", "null"));
  EXPECT_EQ(host->seen,
            (std::vector<std::string>{"all history-changed null", "to island audio-level 0.5",
                                      "channel dashboard#12 {\"kind\":\"done\"}"}));
}

// A sink that emits through the hub again (a reaction to an event) does not
// deadlock: the hub does not hold its lock while the sink runs.
TEST(PageEventHub, ASinkMayEmitAgain) {
  PageEventHub hub;
  auto host = std::make_shared<Recorded>();
  struct Echo final : public PageEvents {
    PageEventHub* hub;
    std::shared_ptr<Recorded> host;
    void emit_all(const EventMessage& m) override {
      host->emit_all(m);
      // Only "ping" is answered, and the answer comes back through emit_to, which just records, so
      // the recursion ends after one round. Recording first puts "all ping 1" ahead of "to float
      // pong 1".
      if (m.event() == "ping") hub->emit_to("float", HostEvents::relayed("pong", m.payload_json()));
    }
    void emit_to(const std::string& l, const EventMessage& m) override { host->emit_to(l, m); }
    void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
  };
  auto echo = std::make_shared<Echo>();
  echo->hub = &hub;
  echo->host = host;
  hub.attach(echo);
  hub.emit_all(HostEvents::relayed("ping", "1"));
  EXPECT_EQ(host->seen, (std::vector<std::string>{"all ping 1", "to float pong 1"}));
}

// The host's window events keep to their own names.
TEST(HostEvents, WindowEventsAreNamedWindow) {
  EXPECT_EQ(HostEvents::window_event("window:moved", "{}").event(), "window:moved");
  // A name that does not start with "window:" is refused with an exception, not passed on as an
  // event.
  EXPECT_THROW(HostEvents::window_event("held-changed", "null"), std::logic_error);
}

}  // namespace
}  // namespace tv::port
