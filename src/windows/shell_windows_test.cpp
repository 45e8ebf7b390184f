/*
 * Drives the shell's windows by page commands, tray clicks and page events over a fake window
 * host, then reads the effects from that host. The one fake plays all the roles, so a window made
 * through one role is seen through the others. Time is moved by hand through the manual timers,
 * and the getter can be told to give no host.
 */
#include "windows/shell_windows.h"

#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

class ShellWindowsTest : public ::testing::Test {
 protected:
  ShellWindowsTest()
      : timers_(std::make_shared<ManualShellTimers>()),
        pool_("shell-windows-task", 1),
        subsystem_(
            [this]() -> std::optional<ShellWindows::Host> {
              // Read at each call and not when the fixture is built, so a test can take the host
              // away before its first command.
              if (!with_host_) return std::nullopt;
              return ShellWindows::Host{host_, host_, host_, host_,
                                        host_, host_, host_, *host_.main_runner()};
            },
            ShellWindowsHooks{{},
                              {},
                              {},
                              ForegroundFacts{[] { return false; }, [](auto) { return false; },
                                              [] { return std::string("x"); }},
                              timers_}) {
    subsystem_.register_commands(registry_);
  }

  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return testing::call_as_page(registry_, pool_, command, args, "tour");
  }

  port::testing::FakeWindowHost host_;
  bool with_host_ = true;
  std::shared_ptr<ManualShellTimers> timers_;
  TaskPool pool_;
  bridge::CommandRegistry registry_;
  // Declared last and so destroyed first, while the host and the timers its windows refer to are
  // still alive.
  ShellWindowsSubsystem subsystem_;
};

TEST_F(ShellWindowsTest, CommandsAnswerWithoutAHostToo) {
  with_host_ = false;
  const std::pair<const char*, const char*> cases[] = {
      {"hide_popover", "null"}, {"resize_popover", "null"},         {"start_tour", "null"},
      {"close_tour", "null"},   {"place_tour", R"(["left",25.0])"},
  };
  for (const auto& [command, answer] : cases) {
    // The same arguments serve all the commands, as keys a command does not declare are tolerated.
    // place_tour makes 50 / 2 = 25 of the height.
    auto r = call(command, R"({"height":50,"finished":true})");
    ASSERT_TRUE(r.ok()) << command << ": " << r.error();
    EXPECT_EQ(*r, answer) << command;
  }
}

TEST_F(ShellWindowsTest, TheTourRunsThroughItsCommands) {
  port::WindowSpec button;
  button.label = "float";
  button.size = {64, 96};
  ASSERT_TRUE(host_.create_window(button));
  host_.window("float")->position = {1848, 492};

  ASSERT_TRUE(call("start_tour").ok());
  // Moves the timers on by hand, so that delayed work is due without real waiting.
  timers_->advance(900ms);
  ASSERT_NE(host_.window("tour"), nullptr);
  auto placed = call("place_tour", R"({"height":200})");
  ASSERT_TRUE(placed.ok()) << placed.error();
  // Half of 200, which would also be the answer without windows; the visible window checked next
  // shows that the call reached the tour.
  EXPECT_EQ(*placed, R"(["left",100.0])");
  EXPECT_TRUE(host_.window("tour")->visible);
  ASSERT_TRUE(call("close_tour", R"({"finished":false})").ok());
  EXPECT_EQ(host_.window("tour"), nullptr);
}

TEST_F(ShellWindowsTest, TrayClicksReachThePopoverAndItsCommandsSizeAndHideIt) {
  // The id is the default of install_tray_clicks, which start() uses. As start() drops a refusal,
  // a wrong id would show only as a popover that does not appear.
  ASSERT_TRUE(host_.create_tray({"main-tray", "Talvoruna", true, {}}, nullptr));
  subsystem_.start();
  host_.click_tray({{1890, 1050}, true});
  auto* popover = host_.window("popover");
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->visible);
  ASSERT_TRUE(call("resize_popover", R"({"height":300})").ok());
  EXPECT_EQ(popover->size.height, 300);
  // The lower edge stays 8 above the click: 1050 - 300 - 8 = 742, so a taller popover grows
  // upwards.
  EXPECT_EQ(popover->position.y, 1050 - 300 - 8);
  // Hiding keeps the window, so the pointer can still be read, whereas close_tour removes its
  // window from the host.
  ASSERT_TRUE(call("hide_popover").ok());
  EXPECT_FALSE(popover->visible);
}

TEST_F(ShellWindowsTest, TheButtonsRightClickOpensItsMenu) {
  port::WindowSpec button;
  button.label = "float";
  ASSERT_TRUE(host_.create_window(button));
  auto* windows = subsystem_.windows();
  ASSERT_NE(windows, nullptr);
  // The plain click comes first, while no menu has been shown, to prove that it opens none.
  windows->on_page_event("float-icon-clicked");
  EXPECT_EQ(host_.menus_shown(), 0);
  windows->on_page_event("float-icon-right-clicked");
  ASSERT_NE(host_.open_menu(), nullptr);
  // Choosing the item runs the callback that ShellWindows ties to its dashboards, so this covers
  // the path from the menu to the new window.
  EXPECT_TRUE(host_.choose_menu_item("ctx_dashboard"));
  EXPECT_NE(host_.window("dashboard"), nullptr);
}

}  // namespace
}  // namespace tv::app
