// A page that loads after a state change still shows it: the dashboard and
// the bar learn whether the bar is docked, and how, when they start listening.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "port/page_bridge_core.h"
#include "port/testing/fake_window_host.h"
#include "shell/shell_events.h"

namespace tv::app {
namespace {

using nlohmann::json;

class LateListeners : public ::testing::Test {
 protected:
  LateListeners()
      : core([this](const std::string& key,
                    const std::string& text) { sent[key].push_back(json::parse(text)); },
             host.main_runner()) {
    for (const char* label : {"island", "dashboard", "float"}) core.add_page(label, label);
  }
  // The answer the page gets to its listen.
  json listen(const std::string& page, const std::string& event) {
    core.receive(
        page,
        json{{"kind", "op"}, {"id", ++id}, {"op", "event:listen"}, {"args", {{"event", event}}}}
            .dump());
    return sent[page].back();
  }
  void page_emits(const std::string& page, const std::string& event, json payload, bool lasting) {
    core.receive(page,
                 json{{"kind", "op"},
                      {"id", ++id},
                      {"op", "event:emit"},
                      {"args", {{"event", event}, {"payload", payload}, {"lasting", lasting}}}}
                     .dump());
  }

  port::testing::FakeWindowHost host;  // its runner runs posts inline
  std::map<std::string, std::vector<json>> sent;
  port::PageBridgeCore core;
  int id = 0;
};

TEST_F(LateListeners, GetTheLatestStateOfALastingEventAndNothingOfOthers) {
  auto events = core.events();
  bridge::emit_to(events, "island", kIslandDockEvent, true);
  bridge::emit_to(events, "dashboard", kIslandDockEvent, true);
  bridge::emit_to(events, "island", kIslandDockEvent, false);
  bridge::emit_to(events, "island", kIslandDockSettledEvent, false);  // a happening, not a state
  page_emits("island", "dock-layout", {{"layout", "pill"}, {"height", 38}}, true);
  page_emits("island", "dock-layout", {{"layout", "full"}, {"height", 164}}, true);
  page_emits("island", "float-icon-clicked", nullptr, false);

  struct Case {
    const char* page;
    const char* event;
    json answer;
  };
  const Case cases[] = {
      {"island", "island-dock", {{"replay", false}}},    // the latest sent to it
      {"dashboard", "island-dock", {{"replay", true}}},  // its own window's
      {"float", "island-dock", nullptr},                 // never sent to it
      {"island", "island-dock-settled", nullptr},
      {"dashboard",
       "dock-layout",
       {{"replay", {{"layout", "full"}, {"height", 164}}}}},  // sent to every window
      {"float", "float-icon-clicked", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.event);
    json answer = listen(c.page, c.event);
    EXPECT_EQ(answer["kind"], "reply");
    EXPECT_EQ(answer["value"], c.answer);
  }
}

TEST_F(LateListeners, TheNewerOfAWindowsOwnStateAndOneForEveryWindowWins) {
  auto events = core.events();
  bridge::emit_to(events, "dashboard", kDockLayoutEvent, DockReport{DockLayout::Pill, 38});
  page_emits("island", "dock-layout", {{"layout", "none"}, {"height", 0}}, true);
  EXPECT_EQ(listen("dashboard", "dock-layout")["value"],
            json({{"replay", {{"layout", "none"}, {"height", 0}}}}));
  bridge::emit_to(events, "dashboard", kDockLayoutEvent, DockReport{DockLayout::Full, 164});
  EXPECT_EQ(listen("dashboard", "dock-layout")["value"],
            json({{"replay", {{"layout", "full"}, {"height", 164}}}}));
}

}  // namespace
}  // namespace tv::app
