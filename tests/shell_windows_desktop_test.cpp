// The window states the shell's small windows rely on, on the real window
// host under Xvfb and openbox: the dictation strip lets clicks through to
// the window below only while asked to, the dashboard carries its minimum
// size to the window manager, and a minimized dashboard says so.
#include <gtest/gtest.h>

#include "support/probe_child.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::XSession;

TEST(ShellWindowsDesktop, StripClickThroughDashboardMinimumAndMinimizedState) {
  XSession x(XSession::Options{.window_manager = true});
  ASSERT_FALSE(x.display().empty());
  testing::TempDir home;
  testing::ProbeChild probe("shell_window_probe", testing::webkit_probe_env(x, home.path()));
  ASSERT_TRUE(probe.expect("READY")) << probe.seen();

  auto click_strip = [&] {
    ASSERT_EQ(x.run({"xdotool", "mousemove", "150", "100", "click", "1"}), 0);
  };
  click_strip();
  EXPECT_FALSE(probe.expect("UNDER CLICKED", 1s)) << "the strip takes its own clicks";
  probe.command("through on");
  ASSERT_TRUE(probe.expect("THROUGH on")) << probe.seen();
  click_strip();
  EXPECT_TRUE(probe.expect("UNDER CLICKED", 5s)) << probe.seen();
  probe.command("through off");
  ASSERT_TRUE(probe.expect("THROUGH off")) << probe.seen();
  click_strip();
  EXPECT_FALSE(probe.expect("UNDER CLICKED", 1s)) << "the strip takes clicks again";

  const std::string hints = testing::capture_output(
      {"sh", "-c", "xprop -id $(xdotool search --name '^Talvoruna$' | head -1) WM_NORMAL_HINTS"},
      x.env());
  EXPECT_NE(hints.find("minimum size: 900 by 650"), std::string::npos) << hints;

  probe.command("minimized");
  EXPECT_TRUE(probe.expect("MINIMIZED no")) << probe.seen();
  ASSERT_EQ(x.run({"sh", "-c",
                   "xdotool windowminimize $(xdotool search --name '^Talvoruna$' | head -1)"}),
            0);
  EXPECT_TRUE(testing::wait_until(
      [&] {
        probe.command("minimized");
        return probe.expect("MINIMIZED yes", 300ms);
      },
      10s))
      << probe.seen();
}

}  // namespace
}  // namespace tv
