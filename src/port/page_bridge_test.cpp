#include "port/page_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tv::port {
namespace {

class Recorded final : public PageEvents {
 public:
  std::vector<std::string> seen;
  void emit_all(const std::string& event, const std::string& payload) override {
    seen.push_back("all " + event + " " + payload);
  }
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload) override {
    seen.push_back("to " + label + " " + event + " " + payload);
  }
  void channel_send(const std::string& label, std::uint64_t id,
                    const std::string& message) override {
    seen.push_back("channel " + label + "#" + std::to_string(id) + " " + message);
  }
};

TEST(PageEventHub, ForwardsOnlyWhileAHostSinkIsAttached) {
  PageEventHub hub;
  hub.emit_all("early", "null");  // no host yet: dropped
  auto host = std::make_shared<Recorded>();
  hub.attach(host);
  hub.emit_all("history-changed", "null");
  hub.emit_to("island", "audio-level", "0.5");
  hub.channel_send("dashboard", 12, "{\"kind\":\"done\"}");
  hub.detach();
  hub.emit_all("late", "null");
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
    void emit_all(const std::string& event, const std::string& payload) override {
      host->emit_all(event, payload);
      if (event == "ping") hub->emit_to("float", "pong", payload);
    }
    void emit_to(const std::string& l, const std::string& e, const std::string& p) override {
      host->emit_to(l, e, p);
    }
    void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
  };
  auto echo = std::make_shared<Echo>();
  echo->hub = &hub;
  echo->host = host;
  hub.attach(echo);
  hub.emit_all("ping", "1");
  EXPECT_EQ(host->seen, (std::vector<std::string>{"all ping 1", "to float pong 1"}));
}

}  // namespace
}  // namespace tv::port
