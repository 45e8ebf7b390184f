#include "windows/monitor_follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_config.h"
#include "port/testing/fake_window_host.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using port::PhysicalPosition;
using port::testing::FakeWindowHost;

// Monitor A at the origin (scale 1), monitor B to its right (scale 1.5,
// 2560 x 1440), the button on A where start-up put it.
class MonitorFollowTest : public ::testing::Test {
 protected:
  MonitorFollowTest() {
    host_.set_monitors({{"A", {0, 0}, {1920, 1080}, 1.0}, {"B", {1920, 0}, {2560, 1440}, 1.5}});
    for (const auto& spec : app_config().windows) EXPECT_TRUE(host_.create_window(spec));
    EXPECT_TRUE(host_.set_position("float", {1848, 492}));
    EXPECT_TRUE(host_.show("island"));
  }
  FollowServices services() {
    FollowServices s;
    s.host = [this] { return OverlayHost{&host_, &host_, &host_, &host_}; };
    s.settings = [this] { return settings_; };
    s.activity_point = [this] {
      ++activity_asks_;
      return point_;
    };
    s.dragging = [this] { return dragging_; };
    s.clock = &clock_;
    s.main = host_.main_runner();
    return s;
  }
  PhysicalPosition float_at() { return host_.window("float")->position; }

  FakeWindowHost host_;
  Settings settings_;
  std::optional<PointF> point_;
  bool dragging_ = false;
  std::atomic<int> activity_asks_{0};
  ManualClock clock_;
};

TEST_F(MonitorFollowTest, FollowsTheActivityOntoAnotherMonitorAndBack) {
  MonitorFollow follow(services());
  follow.begin();
  EXPECT_EQ(follow.last_monitor(), (PhysicalPosition{0, 0}));

  point_ = PointF{3200, 720};  // centre of B
  follow.tick();
  EXPECT_EQ(float_at(), (PhysicalPosition{4372, 648}));
  EXPECT_DOUBLE_EQ(host_.window("float")->scale, 1.5);
  EXPECT_EQ(follow.last_monitor(), (PhysicalPosition{1920, 0}));

  // The user drags it within B: the loop leaves it there.
  ASSERT_TRUE(host_.set_position("float", {2500, 300}));
  follow.tick();
  EXPECT_EQ(float_at(), (PhysicalPosition{2500, 300}));

  // Back on A, at the left edge with a clamped position.
  settings_.float_edge = "left";
  settings_.float_position = 1.7;
  point_ = PointF{10, 10};
  follow.tick();
  EXPECT_EQ(float_at(), (PhysicalPosition{8, 984}));
}

TEST_F(MonitorFollowTest, EdgesOfTheMonitorRectangle) {
  struct Case {
    PointF point;
    std::optional<PhysicalPosition> moved_to;
  };
  // Left and top edges belong to a monitor, right and bottom do not.
  const Case cases[] = {{{1920, 0}, PhysicalPosition{4372, 648}},
                        {{1919.5, 1079.5}, std::nullopt},  // still A, where it is
                        {{4480, 100}, std::nullopt},       // right of B: on no monitor
                        {{100, 1080}, std::nullopt}};      // below A
  for (const auto& c : cases) {
    ASSERT_TRUE(host_.set_position("float", {1848, 492}));
    MonitorFollow follow(services());
    follow.begin();
    point_ = c.point;
    follow.tick();
    EXPECT_EQ(float_at(), c.moved_to.value_or(PhysicalPosition{1848, 492}))
        << c.point.x << "," << c.point.y;
  }
}

TEST_F(MonitorFollowTest, RaisesTheVisibleBarsEachTick) {
  MonitorFollow follow(services());
  follow.begin();
  ASSERT_TRUE(host_.hide("island"));
  follow.tick();  // no point: the raise still happens
  follow.tick();
  EXPECT_EQ(host_.window("float")->raises, 2);
  EXPECT_EQ(host_.window("island")->raises, 0);
  EXPECT_EQ(host_.window("preview")->raises, 0);
}

TEST_F(MonitorFollowTest, SwitchedOffOrDraggingDoesNothingUntilItEnds) {
  MonitorFollow follow(services());
  follow.begin();
  point_ = PointF{3200, 720};
  settings_.auto_follow_monitor = false;
  follow.tick();
  dragging_ = true;
  settings_.auto_follow_monitor = true;
  follow.tick();
  EXPECT_EQ(float_at(), (PhysicalPosition{1848, 492}));
  EXPECT_EQ(host_.window("float")->raises, 0);
  EXPECT_EQ(activity_asks_.load(), 0);
  // The change that happened meanwhile is acted on at the first later tick.
  dragging_ = false;
  follow.tick();
  EXPECT_EQ(float_at(), (PhysicalPosition{4372, 648}));
}

TEST_F(MonitorFollowTest, WithoutTheButtonNothingMoves) {
  MonitorFollow follow(services());
  ASSERT_TRUE(host_.close("float"));
  follow.begin();
  EXPECT_EQ(follow.last_monitor(), std::nullopt);
  point_ = PointF{3200, 720};
  follow.tick();
  EXPECT_EQ(follow.last_monitor(), std::nullopt);
}

TEST_F(MonitorFollowTest, ThreadLooksFirstAfterOneAndAHalfSecondsThenTwiceASecond) {
  point_ = PointF{3200, 720};
  MonitorFollow follow(services());
  follow.start();
  std::this_thread::sleep_for(30ms);
  clock_.advance(1400ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(activity_asks_.load(), 0);
  // 1.5 s: the first look; 2.0 s: the first tick; 2.5 s: the second.
  clock_.advance(100ms);
  for (int i = 0; i < 2000 && activity_asks_.load() < 2; ++i) {
    if (i % 20 == 0) clock_.advance(500ms);
    std::this_thread::sleep_for(1ms);
  }
  follow.stop();
  EXPECT_GE(activity_asks_.load(), 2);
  EXPECT_EQ(float_at(), (PhysicalPosition{4372, 648}));
}

}  // namespace
}  // namespace tv::app
