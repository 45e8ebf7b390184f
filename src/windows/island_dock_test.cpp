/*
 * Drives IslandDock on the test thread with a fake window host, an inline main-thread runner and
 * timers moved by hand, so delays can be checked to the millisecond. The tests simulate dashboard
 * events or call the dock directly, advance the timers, then read the bar's frame and the events
 * sent to the pages. Advancing by a full second lets a delay and its glide run out: 300 ms plus 13
 * waits of 16 ms is 508 ms.
 */
#include "windows/island_dock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "port/testing/fake_window_host.h"
#include "support/log_capture.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using port::PhysicalPosition;
using port::WindowEventKind;
using ::testing::ElementsAre;

class IslandDockTest : public ::testing::Test {
 protected:
  IslandDockTest()
      : timers_(std::make_shared<ManualShellTimers>()),
        dock_({host_, host_, host_, host_, main_}, timers_, [this] { return call_mode_; }) {
    // Positions are physical and sizes logical, so at scale 1.5 the bar starts at logical (100,
    // 200) and the dashboard at (400, 200).
    host_.set_monitors({{"wide", {0, 0}, {3840, 2160}, 1.5}});
    make("island", {150, 300}, {200, 44});
    make("dashboard", {600, 300}, {1100, 760});
    dock_.attach_to_dashboard();
  }

  void make(const std::string& label, PhysicalPosition at, port::LogicalSize size) {
    port::WindowSpec spec;
    spec.label = label;
    spec.size = size;
    ASSERT_TRUE(host_.create_window(spec));
    host_.window(label)->position = at;
  }
  void dashboard(WindowEventKind kind) { host_.simulate({kind, "dashboard", {}, {}}); }
  LogicalFrame bar() { return *logical_window_frame(host_, "island"); }
  // The dock events in order, as "target event payload".
  std::vector<std::string> dock_events() {
    std::vector<std::string> out;
    for (const auto& e : host_.events()) {
      if (e.event.rfind("island-dock", 0) == 0)
        out.push_back(*e.target + " " + e.event + " " + e.payload_json);
    }
    return out;
  }
  // Frames the bar takes during a glide, one per 16 ms step.
  std::vector<LogicalFrame> glide_frames(int steps) {
    std::vector<LogicalFrame> out;
    for (int i = 0; i < steps; ++i) {
      // A glide's first step is due at once, so only the later ones need time to pass.
      timers_->advance(i == 0 ? 0ms : 16ms);
      out.push_back(bar());
    }
    return out;
  }

  testing::LogCapture log_;
  port::testing::FakeWindowHost host_;
  InlineRunner main_;  // the host is called inline, on the test thread
  std::shared_ptr<ManualShellTimers> timers_;
  std::optional<std::string> call_mode_;
  // Declared last because members are built in declaration order and the dock is handed references
  // to host_ and main_.
  IslandDock dock_;
};

// The dashboard at (400, 200) logical, 1100 wide: the docked bar sits at
// (400 + (1100 - 380) / 2, 208), 380 x 38.
constexpr LogicalFrame kDocked{760, 208, 380, 38};
// The bar's starting frame, its position being (150, 300) / 1.5; undocking has to restore it.
constexpr LogicalFrame kHome{100, 200, 200, 44};

TEST_F(IslandDockTest, FocusingTheDashboardGlidesTheBarInAfter300ms) {
  dashboard(WindowEventKind::Focused);
  timers_->advance(299ms);
  EXPECT_TRUE(dock_events().empty());
  timers_->advance(1ms);
  EXPECT_TRUE(dock_.bar_is_docked());
  EXPECT_THAT(log_.lines("[dock]"), ElementsAre("[dock] bar docked into the dashboard"));
  EXPECT_THAT(dock_events(), ElementsAre("island island-dock true", "dashboard island-dock true"));

  const auto frames = glide_frames(14);
  // Ease-out: most of the way early, the target exactly at the last step.
  const double e1 = 1 - std::pow(1 - 1.0 / 14, 3);
  // After step 1, x is 100 + 660 * 0.199, about 231.6; the tolerance leaves room for rounding to
  // physical pixels.
  EXPECT_NEAR(frames[0].x, kHome.x + (kDocked.x - kHome.x) * e1, 1.0);
  // frames[6] is step 7, halfway in time, where the easing has covered 0.875 of the way.
  EXPECT_GT(frames[6].x - kHome.x, (kDocked.x - kHome.x) * 0.8);
  EXPECT_NEAR(frames[13].x, kDocked.x, 1.0);
  EXPECT_NEAR(frames[13].y, kDocked.y, 1.0);
  EXPECT_EQ(host_.window("island")->size.width, 380);
  EXPECT_EQ(host_.window("island")->size.height, 38);
  EXPECT_EQ(dock_events().size(), 3u);
  EXPECT_EQ(dock_events().back(), "island island-dock-settled true");
  EXPECT_EQ(timers_->pending(), 0u);
}

TEST_F(IslandDockTest, OnlyInterviewTypeCallsKeepTheBarOut) {
  // The dock compares against the two modes that allow docking, so an unlisted one such as
  // "coding" keeps the bar out.
  const std::pair<std::optional<std::string>, bool> cases[] = {{std::nullopt, true},
                                                               {"meeting", true},
                                                               {"sales", true},
                                                               {"interview", false},
                                                               {"coding", false}};
  for (const auto& [mode, docks] : cases) {
    call_mode_ = mode;
    dashboard(WindowEventKind::Focused);
    timers_->advance(1s);
    EXPECT_EQ(dock_.bar_is_docked(), docks) << mode.value_or("no call");
    // Sends the bar home before the next case; where it did not dock, this does nothing.
    dock_.undock_island();
    timers_->advance(1s);
  }
}

TEST_F(IslandDockTest, BlurUndocksUnlessTheBarOrTheDashboardHasTheFocus) {
  dashboard(WindowEventKind::Focused);
  timers_->advance(1s);
  ASSERT_TRUE(dock_.bar_is_docked());

  dashboard(WindowEventKind::Blurred);
  // Set after the blur but before its 250 ms are over, because the check looks at the focus when
  // it fires.
  host_.window("island")->focused = true;  // the user clicked into the bar
  timers_->advance(250ms);
  EXPECT_TRUE(dock_.bar_is_docked());

  host_.window("island")->focused = false;
  dashboard(WindowEventKind::Blurred);  // now another application has it
  timers_->advance(249ms);
  EXPECT_TRUE(dock_.bar_is_docked());
  timers_->advance(1ms);
  EXPECT_FALSE(dock_.bar_is_docked());
  timers_->advance(1s);
  EXPECT_EQ(bar(), kHome) << "back where it was before docking";
  EXPECT_THAT(dock_events(),
              ElementsAre("island island-dock true", "dashboard island-dock true",
                          "island island-dock-settled true", "island island-dock false",
                          "dashboard island-dock false", "island island-dock-settled false"));
}

TEST_F(IslandDockTest, MinimizingOrClosingTheDashboardUndocks) {
  // Minimizing is played as a blur plus the minimized flag, which the delayed check reads; a close
  // request undocks by itself.
  for (auto kind : {WindowEventKind::Blurred, WindowEventKind::CloseRequested}) {
    dashboard(WindowEventKind::Focused);
    timers_->advance(1s);
    ASSERT_TRUE(dock_.bar_is_docked());
    if (kind == WindowEventKind::Blurred) {
      host_.window("dashboard")->minimized = true;
      host_.window("island")->focused = true;  // the bar's focus does not keep it
    }
    dashboard(kind);
    timers_->advance(1s);
    EXPECT_FALSE(dock_.bar_is_docked());
    EXPECT_EQ(bar(), kHome);
    // The flags outlast the pass, and a dashboard still minimized would not dock the bar in the
    // next one.
    host_.window("dashboard")->minimized = false;
    host_.window("island")->focused = false;
  }
}

TEST_F(IslandDockTest, TheDockedBarFollowsTheDashboardKeepingItsSize) {
  dashboard(WindowEventKind::Focused);
  timers_->advance(1s);
  host_.window("island")->size = {300, 40};  // the page has changed its size
  // The expected 1000 and 408 are whole physical pixels, 1500 and 612, so the frames can be
  // compared exactly.
  host_.simulate({WindowEventKind::Moved, "dashboard", {900, 600}, {}});
  // Dashboard now at (600, 400) logical: x = 600 + (1100 - 300) / 2.
  EXPECT_EQ(bar(), (LogicalFrame{1000, 408, 300, 40}));
  // Undocking restores the remembered frame, size included, so the 300 x 40 is dropped.
  dock_.undock_island();
  timers_->advance(1s);
  host_.simulate({WindowEventKind::Moved, "dashboard", {0, 0}, {}});
  EXPECT_EQ(bar(), kHome) << "an undocked bar stays put";
}

TEST_F(IslandDockTest, DockAndUndockTwiceDoNothingMore) {
  dock_.dock_island();
  dock_.dock_island();
  timers_->advance(1s);
  dock_.undock_island();
  dock_.undock_island();
  timers_->advance(1s);
  // Each direction sends two island-dock events and one settled event; the repeated calls add
  // none.
  EXPECT_EQ(dock_events().size(), 6u);
  EXPECT_THAT(log_.lines("[dock]"),
              ElementsAre("[dock] bar docked into the dashboard", "[dock] bar undocked"));
}

TEST_F(IslandDockTest, ANewGlideStopsTheRunningOneWhichSendsNoSettledEvent) {
  dock_.dock_island();
  // Steps 1 to 4 are due at 0, 16, 32 and 48 ms, so step 5 is still waiting when the undock starts
  // a new glide.
  timers_->advance(50ms);  // a few steps in
  dock_.undock_island();
  timers_->advance(1s);
  int settled = 0;
  for (const auto& e : dock_events()) settled += e.find("settled") != std::string::npos;
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(dock_events().back(), "island island-dock-settled false");
  EXPECT_EQ(bar(), kHome);
}

TEST_F(IslandDockTest, AHiddenBarDoesNotDockAndAnUnreadableDashboardDocksWithoutMoving) {
  ASSERT_TRUE(host_.hide("island"));
  dock_.dock_island();
  EXPECT_FALSE(dock_.bar_is_docked());

  ASSERT_TRUE(host_.show("island"));
  // With the dashboard gone the docked position can't be computed. The slot is already filled by
  // then, but no event is sent and no glide starts.
  ASSERT_TRUE(host_.close("dashboard"));
  dock_.dock_island();
  timers_->advance(1s);
  EXPECT_TRUE(dock_.bar_is_docked()) << "the frame is remembered";
  EXPECT_TRUE(dock_events().empty());
  EXPECT_EQ(bar(), kHome);
  // The filled slot is enough for undocking to announce itself; the timers are not advanced
  // afterwards, so no settled event is expected.
  dock_.undock_island();
  EXPECT_THAT(dock_events(),
              ElementsAre("island island-dock false", "dashboard island-dock false"));
}

}  // namespace
}  // namespace tv::app
