// The floating button's menu on the real window host under Xvfb: three
// menus opened in a row leave one for GTK to hold, the relabelling reaches
// the open menu's update item and forgets the closed ones, and one click on
// "Open Dashboard" runs the action once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/probe_child.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::XSession;

TEST(FloatMenuDesktop, ThreeMenusThenOneClickRunTheActionOnce) {
  XSession x(XSession::Options{.window_manager = true});
  ASSERT_FALSE(x.display().empty());
  testing::TempDir home;
  testing::ProbeChild probe("menu_probe", testing::webkit_probe_env(x, home.path()), 30s);

  EXPECT_EQ(probe.next("ATTACHED "), "1") << probe.seen();
  EXPECT_EQ(probe.next("LABEL "), "Restart to Update to 9.9.9") << probe.seen();
  EXPECT_EQ(probe.next("REMEMBERED "), "1") << probe.seen();
  auto item = probe.next("ITEM ");
  ASSERT_TRUE(item) << probe.seen();
  int ix = 0, iy = 0;
  std::istringstream(*item) >> ix >> iy;
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(ix), std::to_string(iy)}), 0);
  std::this_thread::sleep_for(200ms);  // the item takes the hover first
  ASSERT_EQ(x.run({"xdotool", "click", "1"}), 0);
  EXPECT_EQ(probe.next("DASHBOARD "), "1") << probe.seen();
  EXPECT_FALSE(probe.next("DASHBOARD ", 1s)) << "one click, one action: " << probe.seen();
}

}  // namespace
}  // namespace tv
