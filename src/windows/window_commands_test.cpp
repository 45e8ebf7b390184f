/*
 * Checks the window commands at two depths: the page-text rule is called directly, while
 * registered commands are called by name with JSON arguments. The fixture puts a fake host and
 * desktop under real overlays and a recorder in place of the larger windows, so a test reads its
 * result from the recorded steps or from the fake windows' state. Refusals are turned into "error:
 * ..." text, which lets one string comparison cover both outcomes.
 */
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include "app/app_config.h"
#include "port/testing/fake_desktop.h"
#include "port/testing/fake_window_host.h"
#include "runtime/task_pool.h"
#include "shell/window_requests.h"
#include "support/page_call.h"

namespace tv::app {
namespace {

TEST(DashboardPageText, PagesAndCallIds) {
  // The longest id accepted; the case with one letter more and the empty id hold the two ends of
  // the length range. An absent id is not an empty one: the first gives "calls", the second is
  // refused.
  const std::string id64(64, 'a');
  struct Case {
    std::string page;
    std::optional<std::string> call;
    std::string expected;  // the text, or "error: ..."
  };
  const Case cases[] = {
      {"calls", "abc_123-X", "calls:abc_123-X"},
      {"calls", std::nullopt, "calls"},
      {"home", "abc", "home"},  // the id is checked but dropped
      {"settings", std::nullopt, "settings"},
      {"calls", id64, "calls:" + id64},
      {"support", std::nullopt, "error: unknown page: support"},
      {"Calls", std::nullopt, "error: unknown page: Calls"},
      {"support", "bad id", "error: unknown page: support"},  // the page first
      {"calls", "", "error: bad call id"},
      {"calls", id64 + "a", "error: bad call id"},
      {"history", "a.b", "error: bad call id"},
      {"calls", "a b", "error: bad call id"},
      {"calls", "caf\xc3\xa9", "error: bad call id"},
  };
  for (const auto& c : cases) {
    auto r = dashboard_page_text(c.page, c.call);
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.expected) << c.page;
  }
}

// Puts all calls in one list, so a test can check their order as well as their arguments. A
// missing page is written as "-".
class Recorder final : public LargerWindows {
 public:
  void open_dashboard(std::optional<std::string> page) override {
    steps.push_back("open " + page.value_or("-"));
  }
  void show_welcome_window() override { steps.push_back("welcome"); }
  void hide_popover_window() override { steps.push_back("hide popover"); }
  std::vector<std::string> steps;
};

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() : pool_("window-task", 2) {
    // With a scale other than 1, mixing up logical and physical pixels shows in the expected
    // positions.
    host_.set_monitors({{"A", {0, 0}, {1920, 1080}, 1.5}});
    for (const auto& spec : app_config().windows) EXPECT_TRUE(host_.create_window(spec));
    OverlayServices s;
    s.host = [this] { return OverlayHost{&host_, &host_, &host_, &host_}; };
    s.drag = std::make_shared<FloatDrag>();
    s.settings = [] { return Settings{}; };
    s.ports = desktop_.ports;
    s.main = host_.main_runner();
    // The subsystem is a temporary that is gone after this statement, while its commands stay in
    // the registry and are called later.
    WindowCommandsSubsystem(std::make_shared<OverlayWindows>(s), recorder_, host_.main_runner())
        .register_commands(registry_);
  }
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto r = testing::call_as_page(registry_, pool_, command, args, "float");
    return r ? *r : "error: " + r.error();
  }

  port::testing::FakeDesktop desktop_;
  port::testing::FakeWindowHost host_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  TaskPool pool_;
  // Declared last and so destroyed first: the commands go before the pool, the recorder and the
  // fakes they were built on.
  bridge::CommandRegistry registry_;
};

TEST_F(WindowCommandsTest, OpenersHidePopoverWhereTheyShould) {
  EXPECT_EQ(call("show_dashboard_cmd"), "null");
  EXPECT_EQ(call("show_dashboard_page", R"({"page":"calls","call":"abc_123-X"})"), "null");
  EXPECT_EQ(call("show_dashboard_page", R"({"page":"calls","call":null})"), "null");
  // A refused page leaves no step at all, so the list below shows that neither the dashboard was
  // opened nor the popover hidden.
  EXPECT_EQ(call("show_dashboard_page", R"({"page":"support"})"), "error: unknown page: support");
  EXPECT_EQ(call("show_welcome_cmd"), "null");
  EXPECT_EQ(recorder_->steps,
            (std::vector<std::string>{"open -", "hide popover", "open calls:abc_123-X",
                                      "hide popover", "open calls", "hide popover", "welcome"}));
}

TEST_F(WindowCommandsTest, PageCommandsReachTheOverlays) {
  ASSERT_TRUE(host_.set_position("float", {100, 100}));
  // One logical pixel is 1.5 physical ones here. Two drags must add up to exactly 3, from 100 to
  // 103 and 97; rounding each drag by itself would give 2 or 4, so the half pixel has to carry
  // over.
  EXPECT_EQ(call("drag_float_window", R"({"dx":1,"dy":-1})"), "null");
  EXPECT_EQ(call("drag_float_window", R"({"dx":1,"dy":-1})"), "null");
  EXPECT_EQ(host_.window("float")->position, (port::PhysicalPosition{103, 97}));
  EXPECT_EQ(call("resize_float_window", R"({"width":64,"height":130})"), "null");
  EXPECT_DOUBLE_EQ(host_.window("float")->size.height, 130);
  // The fixture's settings are all defaults, and with those the toggle is refused; resizing the
  // bar below works all the same.
  EXPECT_EQ(call("toggle_island_cmd"), "error: Switch to Vivodor first.");
  EXPECT_EQ(call("resize_island", R"({"width":300,"height":44})"), "null");
  EXPECT_DOUBLE_EQ(host_.window("island")->size.width, 300);
}

TEST_F(WindowCommandsTest, FocusIslandThroughTheProgramsHost) {
  port::testing::FakeDesktop& desktop = desktop_;
  desktop.ws->windows = {{21, "Talvoruna Island"}};
  // Starting from a window that cannot take focus, the command must still end with it focused.
  ASSERT_TRUE(host_.set_focusable("island", false));
  EXPECT_EQ(call("focus_island_cmd"), "null");
  EXPECT_EQ(desktop.ws->brought_to_front, std::vector<port::WindowId>{21});
  EXPECT_TRUE(host_.window("island")->focused);
}

}  // namespace
}  // namespace tv::app
