/*
 * Drives TourWindow against a fake window host, hand-advanced timers and an inline main runner, so
 * delayed and posted work happens at known points on the test thread. Most checks open the card
 * through the 900 ms timer, call the placement or the close, and then read the fake's windows,
 * events and captured log lines.
 */
#include "windows/tour_window.h"

#include "windows/island_dock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"
#include "support/log_capture.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using port::PhysicalPosition;
using ::testing::ElementsAre;

class TourWindowTest : public ::testing::Test {
 protected:
  TourWindowTest()
      : timers_(std::make_shared<ManualShellTimers>()),
        tour_({host_, host_, host_, host_, main_}, timers_) {}

  // The size is given in logical units, but the position is written straight into the fake in
  // physical pixels; the case at scale 1.5 depends on that difference.
  void make_float(PhysicalPosition at, double scale = 1.0) {
    port::WindowSpec spec;
    spec.label = "float";
    spec.size = {64, 96};
    ASSERT_TRUE(host_.create_window(spec));
    host_.window("float")->position = at;
    host_.window("float")->scale = scale;
  }
  // Leaves the card created but hidden, since nothing has placed it yet.
  void open_card() {
    tour_.start_tour_window();
    timers_->advance(900ms);
    ASSERT_NE(host_.window(kTourLabel), nullptr);
  }
  // Gives the card's frame in logical units: the fake holds the position in physical pixels and
  // the size already in logical ones, so only the position is divided.
  LogicalFrame card() {
    auto* w = host_.window(kTourLabel);
    return {w->position.x / w->scale, w->position.y / w->scale, w->size.width, w->size.height};
  }

  testing::LogCapture log_;
  port::testing::FakeWindowHost host_;
  InlineRunner main_;  // the host is called inline, on the test thread
  std::shared_ptr<ManualShellTimers> timers_;
  // Declared last because its initializer uses host_, main_ and timers_, which must be constructed
  // before it.
  TourWindow tour_;
};

TEST_F(TourWindowTest, StartMakesAHiddenOverlayCard900msLaterAndRestartsAnOpenOne) {
  tour_.start_tour_window();
  // One millisecond short of the delay, so the next advance pins the exact moment of creation.
  timers_->advance(899ms);
  EXPECT_EQ(host_.window(kTourLabel), nullptr);
  timers_->advance(1ms);
  auto* w = host_.window(kTourLabel);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->spec.url, "index.html?view=tour");
  EXPECT_EQ(w->title, "Talvoruna Tour");
  EXPECT_EQ(w->spec.size.width, 312);
  EXPECT_EQ(w->spec.size.height, 200);
  EXPECT_FALSE(w->spec.resizable);
  EXPECT_FALSE(w->spec.decorations);
  EXPECT_TRUE(w->spec.transparent);
  EXPECT_FALSE(w->spec.shadow);
  EXPECT_FALSE(w->visible) << "hidden until the page places it";
  EXPECT_FALSE(w->focusable);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_THAT(log_.lines("[tour]"), ElementsAre("[tour] started"));

  // The window exists now, so this start sends the restart event to all pages (no target) and
  // shows the card without another "started" line.
  tour_.start_tour_window();
  timers_->advance(900ms);
  EXPECT_TRUE(host_.window(kTourLabel)->visible);
  ASSERT_FALSE(host_.events().empty());
  EXPECT_EQ(host_.events().back().event, "tour-restart");
  EXPECT_EQ(host_.events().back().target, std::nullopt);
  EXPECT_THAT(log_.lines("[tour]"), ElementsAre("[tour] started")) << "no second card";
}

// Without the card the raw height is halved, 50 / 2 = 25. With the card but no "float" window the
// height is clamped first, so 50 gives 80 / 2 = 40 and 900 gives 600 / 2 = 300, and the card stays
// hidden.
TEST_F(TourWindowTest, WithoutTheCardOrTheButtonNothingMoves) {
  EXPECT_EQ(tour_.place_tour_window(50), (TourPlacement{"left", 25})) << "unclamped height";
  open_card();
  EXPECT_EQ(tour_.place_tour_window(50), (TourPlacement{"left", 40})) << "clamped to 80";
  EXPECT_EQ(tour_.place_tour_window(900), (TourPlacement{"left", 300})) << "clamped to 600";
  EXPECT_FALSE(host_.window(kTourLabel)->visible);
}

// The fake monitor is 1920 x 1080 at (0, 0); the button is 64 x 96 logical.
TEST_F(TourWindowTest, TheCardSitsBesideTheButtonInsideTheMonitor) {
  struct Case {
    const char* what;
    PhysicalPosition button;
    double scale;
    double height;
    std::vector<port::MonitorInfo> monitors;
    TourPlacement answer;
    LogicalFrame frame;
  };
  const std::vector<port::MonitorInfo> full = {{"m", {0, 0}, {1920, 1080}, 1.0}};
  // Near the top, the button's centre is at 48 and 48 - 150 = -102 clamps to 8, so the arrow is at
  // 40. Near the bottom, the centre is 1048 and the card stops at 1080 - 300 - 8 = 772, so the
  // arrow is at 276. At the very bottom, 1118 - 772 = 346 is cut to 300 - 18 = 282.
  const Case cases[] = {
      {"right half: the card on the left, 6 from the button",
       {1848, 492},
       1.0,
       200,
       full,
       {"left", 100},
       {1848 - 312 - 6, 440, 312, 200}},
      {"button centre on the monitor's centre: right",
       {928, 492},
       1.0,
       200,
       full,
       {"right", 100},
       {928 + 64 + 6, 440, 312, 200}},
      {"near the top: card at top + 8, arrow moves up but not above 18",
       {1848, 0},
       1.0,
       300,
       full,
       {"left", 40},
       {1530, 8, 312, 300}},
      {"near the bottom: card at bottom - 8",
       {8, 1000},
       1.0,
       300,
       full,
       {"right", 276},
       {78, 772, 312, 300}},
      {"at the very bottom the arrow stops 18 from the card's edge",
       {8, 1070},
       1.0,
       300,
       full,
       {"right", 282},
       {78, 772, 312, 300}},
      {"monitor narrower than the card",
       {0, 100},
       1.0,
       100,
       {{"narrow", {0, 0}, {200, 1080}, 1.0}},
       {"right", 50},
       {4, 98, 312, 100}},
      {"scale 1.5, in logical pixels",
       {2772, 738},
       1.5,
       200,
       {{"hi", {0, 0}, {2880, 1620}, 1.5}},
       {"left", 100},
       {1848 - 318, 440, 312, 200}},
  };
  open_card();
  for (const auto& c : cases) {
    host_.set_monitors(c.monitors);
    // The button is made anew for each case, while the one card is kept and only has its scale
    // reset.
    if (host_.window("float")) {
      ASSERT_TRUE(host_.close("float"));
    }
    make_float(c.button, c.scale);
    host_.window(kTourLabel)->scale = c.scale;
    // Hidden again so that the last check proves the placement itself shows the card.
    host_.window(kTourLabel)->visible = false;
    EXPECT_EQ(tour_.place_tour_window(c.height), c.answer) << c.what;
    EXPECT_EQ(card(), c.frame) << c.what;
    EXPECT_TRUE(host_.window(kTourLabel)->visible) << c.what;
  }
}

TEST_F(TourWindowTest, CloseLogsTellsTheButtonAndClosesTheCard) {
  open_card();
  tour_.close_tour_window(true);
  EXPECT_EQ(host_.window(kTourLabel), nullptr);
  ASSERT_FALSE(host_.events().empty());
  EXPECT_EQ(host_.events().back().event, "tour-step");
  EXPECT_EQ(host_.events().back().target, std::optional<std::string>("float"));
  EXPECT_EQ(host_.events().back().payload_json, "null");
  tour_.close_tour_window(false);  // without a card: the line and the event only
  // "started" and "skipped" share their first letter, so the second filter returns both, in the
  // order they were logged.
  EXPECT_THAT(log_.lines("[tour] f"), ElementsAre("[tour] finished"));
  EXPECT_THAT(log_.lines("[tour] s"), ElementsAre("[tour] started", "[tour] skipped"));
}

}  // namespace
}  // namespace tv::app
