#include "shell/second_launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A second start's arguments (after the program path): what reaches the
// link handler, and whether the dashboard opens.
TEST(SecondLaunch, LinksGoToTheHandlerOnceAndAPlainStartShowsTheDashboard) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> handled;
    bool dashboard;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"talvoruna://open?page=calls&id=abc"}, {"talvoruna://open/?page=calls&id=abc"}, false},
      // Three entries: the facility takes none, and the link keeps the
      // dashboard shut: the link is dropped.
      {{"--flag", "talvoruna://open?page=calls"}, {}, false},
      {{"https://example.test/"}, {}, true},
      // Upper case is a link to the parser but not to the byte test.
      {{"TALVORUNA://open"}, {"talvoruna://open/"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::LogCapture log;
    DeepLinkFacility facility;
    std::vector<std::string> handled;
    facility.listen([&](const std::string& payload) {
      forward_deep_links(payload, [&](const std::string& l) { handled.push_back(l); });
    });
    int dashboards = 0;
    on_second_instance({c.args, "/"}, facility, [&] { ++dashboards; });
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(dashboards, c.dashboard ? 1 : 0);
    EXPECT_EQ(log.has("[app] second launch — showing the dashboard"), c.dashboard);
    if (!c.handled.empty()) {
      EXPECT_EQ(facility.current(), c.handled);
    }
  }
}

TEST(SecondLaunch, ForwardingTakesAWholeListOfUrlsOrNothing) {
  struct Case {
    std::string payload;
    std::vector<std::string> handled;
  };
  const std::vector<Case> cases = {
      {R"([])", {}},
      {R"(["talvoruna://a?x=1", "https://b.test/"])", {"talvoruna://a/?x=1", "https://b.test/"}},
      {R"(["talvoruna://a", "no url"])", {}},
      {R"(["talvoruna://a", 1])", {}},
      {R"(["talvoruna://a"] x)", {}},
      {R"({"a": 1})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<std::string> handled;
    forward_deep_links(c.payload, [&](const std::string& l) { handled.push_back(l); });
    EXPECT_EQ(handled, c.handled);
  }
}

}  // namespace
}  // namespace tv::app
