/*
 * Checks the popover's placement arithmetic on its own, then the whole TrayPopover against a fake
 * window host with manual timers and an inline main runner. Tests click, advance the clock, change
 * what is in front and simulate a blur, then read the window's state, the events and the log. The
 * order of time steps matters, since both the delayed focus requests and the blur rules depend on
 * the same clock.
 */
#include "windows/tray_popover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"
#include "support/log_capture.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using port::MonitorInfo;
using port::PhysicalPosition;
using port::WindowEvent;
using port::WindowEventKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The desktop state that the fixture's callbacks read when they are called, so a test can change
// it after the popover was built.
struct Foreground {
  bool popover = false;
  bool panel = false;  // a panel (or nothing) is in front
  std::string what = "Firefox";
};

// One fake plays the five window host roles. The panel callback applies a limit of 2 s itself,
// because TrayPopover only hands it the elapsed time.
class TrayPopoverTest : public ::testing::Test {
 protected:
  TrayPopoverTest()
      : timers_(std::make_shared<ManualShellTimers>()),
        popover_({host_, host_, host_, host_, host_, main_}, timers_,
                 ForegroundFacts{
                     [this] { return front_.popover; },
                     [this](std::chrono::nanoseconds since) { return since <= 2s && front_.panel; },
                     [this] { return front_.what; }}) {}

  port::testing::FakeHostWindow* window() { return host_.window(kPopoverLabel); }
  void click(PhysicalPosition at = {1880, 1050}, bool left = true) {
    popover_.on_tray_click({at, left});
  }
  void blur() { host_.simulate({WindowEventKind::Blurred, kPopoverLabel, {}, {}}); }
  // Adds each comparison as 1 or 0, so the result covers the events since the test began.
  int popover_shown_events() {
    int n = 0;
    for (const auto& e : host_.events()) n += e.event == "popover-shown";
    return n;
  }

  testing::LogCapture log_;
  port::testing::FakeWindowHost host_;
  InlineRunner main_;  // the host is called inline, on the test thread
  std::shared_ptr<ManualShellTimers> timers_;
  Foreground front_;
  // Declared last because its initializer uses host_, main_ and timers_.
  TrayPopover popover_;
};

// Left edge 8 physical pixels in from the monitor's edges, bottom edge 8
// above the icon, both bounded by the monitor.
TEST(PopoverPosition, SitsAboveTheIconInsideItsMonitor) {
  struct Case {
    const char* what;
    PhysicalPosition icon;
    double scale, height;
    PhysicalPosition monitor;
    port::PhysicalSize size;
    PhysicalPosition expected;
  };
  // At scale 1.5 the window is 480 x 720 physical pixels, but the margin stays 8: x is 1920 - 480
  // - 8 = 1432 and y is 1050 - 720 - 8 = 322. On the second monitor the left bound is 1920 + 8 =
  // 1928, so an icon at 1930 keeps its x. On the monitor 400 high, 300 - 480 - 8 is negative, so y
  // becomes the monitor's top, 0.
  const Case cases[] = {
      {"icon near the right edge", {1890, 1050}, 1.0, 480, {0, 0}, {1920, 1080}, {1592, 562}},
      {"the same at 1.5", {1890, 1050}, 1.5, 480, {0, 0}, {1920, 1080}, {1432, 322}},
      {"icon left of the left bound", {2, 900}, 1.0, 480, {0, 0}, {1920, 1080}, {8, 412}},
      {"second monitor to the right", {1930, 1400}, 1.5, 300, {1920, 0}, {2560, 1440}, {1930, 942}},
      {"monitor narrower than the popover", {100, 700}, 1.0, 200, {0, 0}, {300, 800}, {8, 492}},
      {"monitor lower than the popover", {100, 300}, 1.0, 480, {0, 0}, {1920, 400}, {100, 0}},
      {"icon at the top: pushed down to the monitor top",
       {500, 10},
       1.0,
       480,
       {0, 0},
       {1920, 1080},
       {500, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popover_position(c.icon, c.scale, c.height, c.monitor, c.size), c.expected) << c.what;
  }
}

TEST_F(TrayPopoverTest, FirstClickMakesShowsAndFocusesTheWindowAboveTheIcon) {
  click({1890, 1050});
  auto* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->spec.url, "index.html?view=popover");
  EXPECT_EQ(w->title, "Talvoruna Menu");
  EXPECT_EQ(w->spec.size.width, 320);
  EXPECT_EQ(w->spec.size.height, 480);
  EXPECT_FALSE(w->spec.resizable);
  EXPECT_FALSE(w->spec.decorations);
  EXPECT_TRUE(w->spec.transparent);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_FALSE(w->spec.visible) << "made hidden, then shown";
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->position, (PhysicalPosition{1592, 562}));
  EXPECT_EQ(popover_shown_events(), 1);
  // The shown event goes to the popover's own page, not to all pages.
  EXPECT_EQ(host_.events().back().target, std::optional<std::string>(kPopoverLabel));
}

TEST_F(TrayPopoverTest, ClicksToggleTheSameWindowAndRightClicksCountToo) {
  click({1890, 1050}, /*left=*/false);
  ASSERT_TRUE(window()->visible);
  // This also passes the 250 ms focus check, which finds the window focused and does nothing.
  timers_->advance(1234ms);
  click();
  EXPECT_FALSE(window()->visible);
  EXPECT_THAT(log_.lines("[popover] tray click"),
              ElementsAre("[popover] tray click: hiding (1234ms after it was shown)"));
  window()->spec.url = "kept";  // marks this window: it must not be made anew
  click();
  EXPECT_TRUE(window()->visible);
  EXPECT_EQ(window()->spec.url, "kept");
  EXPECT_EQ(popover_shown_events(), 2);
}

TEST_F(TrayPopoverTest, IconOutsideEveryMonitorUsesTheWindowsCurrentMonitor) {
  host_.set_monitors(
      {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {1280, 1024}, 1.0}});
  click({1890, 1050});
  // The fake derives the current monitor from the window's position, so moving the window selects
  // the fallback.
  window()->position = {2000, 100};  // now on the right monitor
  // Hidden directly in the fake, so the next click takes the show path instead of hiding.
  host_.window(kPopoverLabel)->visible = false;
  log_.clear();
  click({-500, -500});
  EXPECT_THAT(
      log_.lines(),
      ::testing::Contains("[popover] no screen under the menu bar icon; using the current one"));
  // The icon's x of -500 is raised to the right monitor's left bound, 1920 + 8 = 1928, and its y
  // to that monitor's top, 0.
  EXPECT_EQ(window()->position, (PhysicalPosition{1928, 0}));
}

TEST_F(TrayPopoverTest, ResizeClampsSkipsSmallChangesAndKeepsThePopoverAboveTheIcon) {
  popover_.resize_popover_window(600);  // no window yet: only the height is kept
  EXPECT_EQ(popover_.popover_height(), 600);
  click({1890, 1050});
  // The height kept before the window existed is used for the placement: 1050 - 600 - 8 = 442.
  EXPECT_EQ(window()->position, (PhysicalPosition{1592, 442}));

  struct Case {
    double asked, kept;
    bool moved;
  };
  // The order matters, since each request is compared with the height left by the one before: 600,
  // 200, 760, 480. The last differs by only 0.5 and is dropped.
  const Case cases[] = {{150, 200, true}, {1000, 760, true}, {480, 480, true}, {480.5, 480, false}};
  for (const auto& c : cases) {
    // Marker values that a real resize would overwrite, so leaving them in place proves that no
    // request was made.
    window()->position = {0, 0};
    window()->size = {1, 1};
    popover_.resize_popover_window(c.asked);
    EXPECT_EQ(popover_.popover_height(), c.kept) << c.asked;
    if (c.moved) {
      EXPECT_EQ(window()->size.height, c.kept) << c.asked;
      EXPECT_EQ(window()->position, (PhysicalPosition{1592, 1050 - int(c.kept) - 8})) << c.asked;
    } else {
      EXPECT_EQ(window()->size.height, 1) << "no window request for " << c.asked;
      EXPECT_EQ(window()->position, (PhysicalPosition{0, 0})) << c.asked;
    }
  }
}

TEST_F(TrayPopoverTest, FocusLossFollowsTheTimings) {
  struct Case {
    const char* what;
    std::chrono::milliseconds after;
    Foreground front;
    bool visible, refocused;
    bool logged;
  };
  // The panel keeps the popover open at 1 s because the callback accepts up to 2 s. At 3 s it
  // answers no, so the popover hides, with a line since 3 s is under the 5 s limit. At 10 s it
  // hides without one.
  const Case cases[] = {
      {"within 350 ms", 200ms, {}, true, false, false},
      {"panel in front at 1 s", 1s, {false, true, "Panel"}, true, true, false},
      {"another application at 1 s", 1s, {}, false, false, true},
      {"the panel at 3 s no longer counts", 3s, {false, true, "Panel"}, false, false, true},
      {"at 10 s, without a line", 10s, {}, false, false, false},
      {"the popover itself in front", 1s, {true, false, "ours"}, true, false, false},
  };
  for (const auto& c : cases) {
    click();
    ASSERT_TRUE(window()->visible) << c.what;
    timers_->advance(c.after);
    // Cleared by hand, so a true value after the blur can only come from TrayPopover taking the
    // focus back.
    window()->focused = false;
    front_ = c.front;
    log_.clear();
    blur();
    EXPECT_EQ(window()->visible, c.visible) << c.what;
    EXPECT_EQ(window()->focused, c.refocused) << c.what;
    if (c.logged) {
      EXPECT_THAT(log_.lines("[popover] lost focus"),
                  ElementsAre("[popover] lost focus " +
                              std::to_string(std::chrono::milliseconds(c.after).count()) +
                              "ms after opening (to " + c.front.what + ") — hidden"))
          << c.what;
    } else {
      EXPECT_TRUE(log_.lines("[popover] lost focus").empty()) << c.what;
    }
    (void)host_.hide(kPopoverLabel);
    // In the 200 ms case the 250 ms check is still pending; letting it run while the window is
    // hidden keeps it out of the next round.
    timers_->advance(1s);  // the focus retry of this show has run
  }
}

TEST_F(TrayPopoverTest, ShownWithoutFocusAsksAgainAfter250ms) {
  click();
  window()->focused = false;
  // Stops one millisecond short, so the next step pins the retry to exactly 250 ms.
  timers_->advance(249ms);
  EXPECT_FALSE(window()->focused);
  timers_->advance(1ms);
  EXPECT_TRUE(window()->focused);
  EXPECT_THAT(log_.lines("[popover] shown"),
              ElementsAre("[popover] shown without focus; asking again"));
}

TEST_F(TrayPopoverTest, RefocusAfterAModeChangeMakesTheNextFocusLossHarmless) {
  click();
  // Long past the 350 ms grace: without the refocus, the blur below would come 5250 ms after the
  // show and hide the popover.
  timers_->advance(5s);
  popover_.refocus_popover();
  window()->focused = false;
  timers_->advance(150ms);
  EXPECT_TRUE(window()->focused) << "focused again 150 ms later";
  window()->focused = false;
  timers_->advance(100ms);
  blur();  // 100 ms after the refresh of the shown time
  EXPECT_TRUE(window()->visible);

  (void)host_.hide(kPopoverLabel);
  popover_.refocus_popover();  // hidden: nothing
  timers_->advance(1s);
  // The refocus returned before setting its timer, because the window was hidden.
  EXPECT_FALSE(window()->focused);
}

TEST_F(TrayPopoverTest, HideWithoutAWindowDoesNothingAndHideHidesIt) {
  // No window exists yet, and hiding must not create one.
  popover_.hide_popover_window();
  EXPECT_EQ(window(), nullptr);
  click();
  popover_.hide_popover_window();
  EXPECT_FALSE(window()->visible);
}

}  // namespace
}  // namespace tv::app
