/*
 * Checks the window requests against a fake host, which holds the program's windows by label, and
 * a fake desktop, which holds native windows by id. Both must know a window before it can be
 * brought forward for typing, so the fixture puts the island in each. Results are read from the
 * fake window's fields, the desktop's list of raised windows and the log file.
 */
#include "shell/window_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "platform/app_log.h"
#include "port/testing/fake_desktop.h"
#include "port/testing/fake_window_host.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "windows/shell_window_ops.h"

namespace tv::app {
namespace {

using port::WindowEvent;
using port::WindowEventKind;
using ::testing::HasSubstr;

class WindowRequestsTest : public ::testing::Test {
 protected:
  // Creates the windows the program's own configuration declares, so the tests use the real labels
  // and titles. The editor gets a process id other than ours, which marks it as another program's
  // window.
  WindowRequestsTest() : folders_(tmp_ / "roaming", tmp_ / "local") {
    for (const auto& spec : app_config().windows) EXPECT_TRUE(host_.create_window(spec));
    // The desktop sees our island, and another program's window.
    desktop_.ws->windows = {{11, kIslandTitle}, {12, "Editor", "Gedit", ::getpid() + 1}};
    desktop_.ws->foreground = 12;
  }
  std::string log() { return testing::read_text(folders_.log_file()); }
  void blur_island() { host_.simulate({WindowEventKind::Blurred, "island", {}, {}}); }
  // One fake plays all four roles, so a change made through the layout shows in the same window
  // that the other roles see.
  OverlayHost roles() { return {&host_, &host_, &host_, &host_}; }

  // folders_ is built from tmp_, so tmp_ has to come first.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_;
  port::testing::FakeDesktop desktop_;
  port::testing::FakeWindowHost host_;
  WindowFront front_;
};

TEST_F(WindowRequestsTest, FindsByExactTitle) {
  EXPECT_EQ(find_app_window(&host_, "Talvoruna Island"), "island");
  // Differs only in case, and the next title only by a trailing space; neither may match.
  EXPECT_EQ(find_app_window(&host_, "talvoruna island"), std::nullopt);
  EXPECT_EQ(find_app_window(&host_, "Talvoruna Island "), std::nullopt);
  EXPECT_EQ(find_app_window(nullptr, "Talvoruna Island"), std::nullopt);
}

TEST_F(WindowRequestsTest, OverlayAndFlags) {
  make_overlay_window(roles(), kFloatTitle);
  const auto* f = host_.window("float");
  EXPECT_FALSE(f->focusable);
  EXPECT_TRUE(f->always_on_top);
  EXPECT_TRUE(f->skip_taskbar);
  make_overlay_window(roles(), "Talvoruna Tour");
  EXPECT_THAT(log(), HasSubstr("[window] 'Talvoruna Tour' not found \u2014 not made an overlay"));

  set_window_flags(roles(), kPreviewTitle);
  EXPECT_TRUE(host_.window("preview")->always_on_top);
  EXPECT_TRUE(host_.window("preview")->visible);
}

TEST_F(WindowRequestsTest, FocusRefusalIsLogged) {
  focus_window(host_, "popover");
  EXPECT_THAT(log(), HasSubstr("[popover] couldn't take focus: no window popover"));
}

TEST_F(WindowRequestsTest, BroughtForwardForTypingThenUnfocusableOnBlur) {
  // Makes the island unfocusable first, so the focusable check below proves that bring_to_front
  // changed it back.
  make_overlay_window(roles(), kIslandTitle);
  front_.bring_to_front(desktop_.ports, roles(), kIslandTitle);
  EXPECT_EQ(desktop_.ws->brought_to_front, std::vector<port::WindowId>{11});
  EXPECT_TRUE(host_.window("island")->focusable);
  EXPECT_TRUE(host_.window("island")->focused);
  EXPECT_THAT(log(), HasSubstr("[agent] text box has the keyboard"));

  // Still in front under its own title: stays focusable.
  blur_island();
  EXPECT_TRUE(host_.window("island")->focusable);
  // Another program in front: the keyboard goes back.
  desktop_.ws->foreground = 12;
  blur_island();
  EXPECT_FALSE(host_.window("island")->focusable);

  // A second bring adds no second listener; other events are ignored.
  front_.bring_to_front(desktop_.ports, roles(), kIslandTitle);
  // The first blur listener is still installed, and a second one would do the same work twice on
  // each blur.
  EXPECT_EQ(host_.window("island")->listeners.size(), 1u);
  // The second bring made the island focusable again, so this shows that a move does not take the
  // keyboard away.
  host_.simulate({WindowEventKind::Moved, "island", {5, 5}, {}});
  EXPECT_TRUE(host_.window("island")->focusable);
}

TEST_F(WindowRequestsTest, NothingWithoutTheWindowOrItsNativeWindow) {
  // Case one has no host at all. Case two, below, has the host's window but an empty desktop list,
  // so the native look-up fails before anything is raised, logged or listened to.
  front_.bring_to_front(desktop_.ports, OverlayHost{}, kIslandTitle);
  EXPECT_TRUE(desktop_.ws->brought_to_front.empty());
  desktop_.ws->windows.clear();
  front_.bring_to_front(desktop_.ports, roles(), kIslandTitle);
  EXPECT_TRUE(desktop_.ws->brought_to_front.empty());
  EXPECT_TRUE(host_.window("island")->listeners.empty());
  EXPECT_EQ(log().find("[agent]"), std::string::npos);
}

TEST_F(WindowRequestsTest, SizeBeforePosition) {
  set_window_size_and_position(host_, "island", 100, 50, 380, 38);
  EXPECT_DOUBLE_EQ(host_.window("island")->size.width, 380);
  // The request is in logical pixels and the fake reports physical ones; 100, 50 comes back
  // unchanged, so the scale here is one.
  EXPECT_EQ(host_.window("island")->position, (port::PhysicalPosition{100, 50}));
}

}  // namespace
}  // namespace tv::app
