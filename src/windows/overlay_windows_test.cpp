/*
 * Runs OverlayWindows against fake window hosts and checks the resulting positions, visibility,
 * events and log lines. Tests that follow one story use the fixture's host and the object that
 * overlays() builds on first use. Tests that loop over cases build a fresh host and a new object
 * each time, so the bar's single placement and earlier positions don't leak from one case into the
 * next. Expected positions are physical pixels, while page sizes and drag steps are logical, which
 * is why many cases repeat at a scale of 1.5.
 */
#include "windows/overlay_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "platform/app_log.h"
#include "port/testing/fake_window_host.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "windows/float_drag.h"

namespace tv::app {
namespace {

using port::PhysicalPosition;
using port::testing::FakeWindowHost;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests steer the object by changing settings_, signed_in_ and call_ between calls. The callbacks
// read these members when they are called, so the object needn't be built again.
class OverlayWindowsTest : public ::testing::Test {
 protected:
  OverlayWindowsTest() : folders_(tmp_ / "roaming", tmp_ / "local") { drag_->end(); }
  ~OverlayWindowsTest() override { drag_->end(); }

  // The declared windows on one or two monitors; the first monitor's scale
  // is the windows' scale.
  void make_windows(double scale, bool second_monitor = false) {
    std::vector<port::MonitorInfo> monitors = {{"A", {0, 0}, {1920, 1080}, scale}};
    if (second_monitor) monitors.push_back({"B", {1920, 0}, {2560, 1440}, 1.5});
    host_.set_monitors(monitors);
    for (const auto& spec : app_config().windows) ASSERT_TRUE(host_.create_window(spec));
  }
  // What every overlay object of a test is built over unless the test says
  // otherwise: no host, a drag state of its own, the default settings, a
  // desktop without ports.
  static OverlayServices stand_ins() {
    // The inline runner does the work on the test's own thread, so results can be checked right
    // after each call. Tests replace just the services they care about.
    OverlayServices s;
    s.host = [] { return OverlayHost{}; };
    s.drag = std::make_shared<FloatDrag>();
    s.settings = [] { return Settings{}; };
    s.ports = std::make_shared<port::Ports>();
    s.main = std::make_shared<InlineRunner>();
    return s;
  }
  // Kept for the whole test once built, because state such as the bar's placed flag has to last
  // from one call to the next.
  OverlayWindows& overlays() {
    if (!overlays_) {
      OverlayServices s = stand_ins();
      // One fake plays all four roles, so a change made through one role is seen through the
      // others.
      s.host = [this] { return OverlayHost{&host_, &host_, &host_, &host_}; };
      s.drag = drag_;
      s.settings = [this] { return settings_; };
      s.signed_in = [this] { return signed_in_; };
      s.call_running = [this] { return call_; };
      s.emit_all = [this](const port::EventMessage& m) {
        const std::string& e = m.event();
        const std::string& p = m.payload_json();
        // Event name and payload are joined by a space; an event without a value reads
        // "island-shown null".
        emitted_.push_back(e + " " + p);
      };
      overlays_.emplace(std::move(s));
    }
    return *overlays_;
  }
  std::string log() { return testing::read_text(folders_.log_file()); }

  // Declared before folders_, whose constructor takes paths below it, and so destroyed after it.
  testing::TempDir tmp_;
  ::tv::testing::TestFolders folders_;
  FakeWindowHost host_;
  // One drag state for every overlay object of a test, as in the program.
  std::shared_ptr<FloatDrag> drag_ = std::make_shared<FloatDrag>();
  Settings settings_;
  bool signed_in_ = true;
  bool call_ = false;
  std::vector<std::string> emitted_;
  // Declared last and so destroyed first, while the members its callbacks refer to still exist.
  std::optional<OverlayWindows> overlays_;
};

TEST_F(OverlayWindowsTest, FloatPlacedFromTheSettingsOnItsMonitor) {
  struct Case {
    const char* edge;
    double position, scale;
    PhysicalPosition expected;
  };
  // The numbers follow from a button of 64 by 96 with a gap of 8, all times the scale. On the
  // right at 1.5, x is 1920 - 96 - 12 = 1812 and y is half of 1080 - 144, which is 468. Positions
  // -3 and 7 lie outside 0 to 1 and are held to the ends, giving y 0 and 936.
  const Case cases[] = {{"right", 0.5, 1.0, {1848, 492}}, {"right", 0.5, 1.5, {1812, 468}},
                        {"left", -3, 1.0, {8, 0}},        {"left", 7, 1.5, {12, 936}},
                        {"bottom", 0.5, 1.5, {912, 924}}, {"top", 1.0, 1.0, {1856, 8}}};
  for (const auto& c : cases) {
    FakeWindowHost fresh;
    fresh.set_monitors({{"A", {0, 0}, {1920, 1080}, c.scale}});
    ASSERT_TRUE(fresh.create_window(*declared_window("float")));
    // The page made the window taller; the declared height still places it.
    ASSERT_TRUE(fresh.set_size("float", {64, 180}));
    settings_.float_edge = c.edge;
    settings_.float_position = c.position;
    OverlayServices s = stand_ins();
    s.host = [&fresh] { return OverlayHost{&fresh, &fresh, &fresh, &fresh}; };
    s.settings = [this] { return settings_; };
    // A temporary is enough, since the inline runner leaves nothing queued that could outlive it.
    OverlayWindows(s).place_float_window();
    EXPECT_EQ(fresh.window("float")->position, c.expected) << c.edge << " " << c.scale;
  }
}

TEST_F(OverlayWindowsTest, FloatStaysWhereItIsWithoutAMonitor) {
  make_windows(1.0);
  ASSERT_TRUE(host_.set_position("float", {5000, 5000}));  // on no monitor
  overlays().place_float_window();
  EXPECT_EQ(host_.window("float")->position, (PhysicalPosition{5000, 5000}));
}

TEST_F(OverlayWindowsTest, DragStepsAddUpFractionsAndDragEndDropsThem) {
  struct Case {
    double scale, step;
    std::vector<int> moves;  // x after each frame, from 100
  };
  // A step of 1 at scale 1.5 is 1.5 pixels, so the running totals 1.5, 3, 4.5 and 6 give moves to
  // 101, 103, 104 and 106. The negative case mirrors this because fractions are cut towards zero:
  // -1.5 moves to 99, not 98.
  const Case cases[] = {{1.0, 0.4, {100, 100, 101, 101, 102}},
                        {1.5, 1.0, {101, 103, 104, 106}},
                        {1.5, -1.0, {99, 97, 96, 94}},
                        {1.25, 0.5, {100, 101, 101, 102}}};
  for (const auto& c : cases) {
    // The drag state is shared by all cases, so the flag and any fraction from the previous one
    // are dropped first.
    drag_->end();
    FakeWindowHost fresh;
    fresh.set_monitors({{"A", {0, 0}, {1920, 1080}, c.scale}});
    ASSERT_TRUE(fresh.create_window(*declared_window("float")));
    ASSERT_TRUE(fresh.set_position("float", {100, 200}));
    OverlayServices s = stand_ins();
    s.host = [&fresh] { return OverlayHost{&fresh, &fresh, &fresh, &fresh}; };
    s.drag = drag_;
    OverlayWindows o(s);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
      o.drag_float_window(c.step, 0);
      got.push_back(fresh.window("float")->position.x);
      EXPECT_EQ(fresh.window("float")->position.y, 200);
    }
    EXPECT_EQ(got, c.moves) << c.scale << " " << c.step;
    // Steps only raise the flag; it stays up until end() is called.
    EXPECT_TRUE(drag_->dragging.load());
  }
  // Back and forth cancels exactly.
  drag_->end();
  make_windows(1.5);
  ASSERT_TRUE(host_.set_position("float", {100, 100}));
  // Each step is 0.45 and -1.05 pixels, so seven add up to 3.15 and -7.35. The window moves by 3
  // and -7 and the fractions stay booked; the way back has to use them up, or the button would end
  // beside its start.
  for (int i = 0; i < 7; ++i) overlays().drag_float_window(0.3, -0.7);
  for (int i = 0; i < 7; ++i) overlays().drag_float_window(-0.3, 0.7);
  EXPECT_EQ(host_.window("float")->position, (PhysicalPosition{100, 100}));
  // A fraction left over does not carry into the next drag.
  overlays().drag_float_window(0.5, 0.5);  // 0.75 px: nothing yet
  drag_->end();
  EXPECT_FALSE(drag_->dragging.load());
  EXPECT_EQ(drag_->remainder.get(), (std::pair<double, double>{0.0, 0.0}));
  // Another 0.75 pixels. Had the first 0.75 survived end(), the sum of 1.5 would have moved the
  // button to 101.
  overlays().drag_float_window(0.5, 0.5);
  EXPECT_EQ(host_.window("float")->position, (PhysicalPosition{100, 100}));
}

TEST_F(OverlayWindowsTest, DragWithoutAMonitorOrWindowOnlySetsTheFlag) {
  OverlayServices no_host = stand_ins();
  no_host.host = [] { return OverlayHost{}; };
  no_host.drag = drag_;
  OverlayWindows none(no_host);
  none.drag_float_window(3, 3);
  // The flag goes up even with no host at all.
  EXPECT_TRUE(drag_->dragging.load());
  make_windows(1.0);
  ASSERT_TRUE(host_.set_position("float", {100, 100}));
  // The fourth switch makes the monitor query fail, while the button's position can still be read.
  host_.fail_frame_queries(false, false, false, true);
  overlays().drag_float_window(3, 3);
  EXPECT_EQ(host_.window("float")->position, (PhysicalPosition{100, 100}));
  // The step was not taken: no remainder was booked for it.
  EXPECT_EQ(drag_->remainder.get(), (std::pair<double, double>{0.0, 0.0}));
}

TEST_F(OverlayWindowsTest, IslandCentredOnceAndResizeKeepsItsCentre) {
  for (double scale : {1.0, 1.5}) {
    FakeWindowHost fresh;
    fresh.set_monitors({{"A", {0, 0}, {1920, 1080}, scale}});
    for (const auto& spec : app_config().windows) ASSERT_TRUE(fresh.create_window(spec));
    OverlayServices s = stand_ins();
    s.host = [&fresh] { return OverlayHost{&fresh, &fresh, &fresh, &fresh}; };
    s.settings = [] {
      Settings st;
      st.app_mode = "ai_paste";
      return st;
    };
    s.emit_all = [](const port::EventMessage&) {};
    OverlayWindows o(s);
    o.show_island();
    // The bar is 200 wide in logical units. At scale 1.5 the monitor is 1280 wide, so the left
    // edge is 540, or 810 pixels, and the top is 144, or 216 pixels.
    const double logical_width = 1920 / scale;
    const PhysicalPosition placed{
        static_cast<int>(std::lround(((logical_width - 200) / 2) * scale)),
        static_cast<int>(std::lround(144 * scale))};
    EXPECT_EQ(fresh.window("island")->position, placed) << scale;
    EXPECT_TRUE(fresh.window("island")->visible);
    // One show_island call runs the whole sequence, so position, visibility and staying on top can
    // all be checked after it.
    EXPECT_TRUE(fresh.window("island")->always_on_top);

    o.resize_island(300, 60);
    const auto* w = fresh.window("island");
    EXPECT_DOUBLE_EQ(w->size.width, 300);
    EXPECT_DOUBLE_EQ(w->size.height, 60);
    // The bar grew by 100, so its left edge moves by half of that: 50 pixels at scale 1 and 75 at
    // 1.5, from 810 to 735.
    EXPECT_EQ(w->position.x, placed.x - static_cast<int>(50 * scale)) << scale;
    EXPECT_EQ(w->position.y, placed.y);

    // Hidden and shown again later: it stays where it was.
    ASSERT_TRUE(fresh.set_position("island", {40, 40}));
    ASSERT_TRUE(fresh.hide("island"));
    // The placed flag is already set, so this show skips the placement.
    o.show_island();
    EXPECT_EQ(fresh.window("island")->position, (PhysicalPosition{40, 40}));
  }
}

TEST_F(OverlayWindowsTest, IslandResizeWithoutAFrameCentresOnTheMonitor) {
  make_windows(1.0);
  ASSERT_TRUE(host_.set_position("island", {10, 500}));
  // The first switch makes the window's position unreadable, so there is no old centre to keep.
  host_.fail_frame_queries(true, false, false, false);
  overlays().resize_island(400, 50);
  // Centred for the new width, (1920 - 400) / 2 = 760, and at the usual height of 144; the earlier
  // 10, 500 plays no part.
  EXPECT_EQ(host_.window("island")->position, (PhysicalPosition{760, 144}));
  EXPECT_DOUBLE_EQ(host_.window("island")->size.width, 400);
  // Without a monitor either, nothing moves or resizes.
  host_.fail_frame_queries(true, false, false, true);
  overlays().resize_island(100, 20);
  EXPECT_DOUBLE_EQ(host_.window("island")->size.width, 400);
}

TEST_F(OverlayWindowsTest, IslandWidthFallsBackWhenItsSizeCannotBeRead) {
  make_windows(1.0);
  settings_.app_mode = "ai_paste";
  // The second switch hides the window's size, so the fallback width of 600 is used. The real
  // width of 200 would have given 860.
  host_.fail_frame_queries(false, true, false, false);
  overlays().show_island();
  EXPECT_EQ(host_.window("island")->position, (PhysicalPosition{660, 144}));  // (1920-600)/2
}

TEST_F(OverlayWindowsTest, ToggleIsland) {
  make_windows(1.0);
  // Every mode but "ai_paste" is refused, and the refusal comes before the window is looked at.
  settings_.app_mode = "stt";
  auto r = overlays().toggle_island();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Switch to Vivodor first.");
  EXPECT_FALSE(host_.window("island")->visible);

  settings_.app_mode = "ai_paste";
  r = overlays().toggle_island();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(host_.window("island")->visible);
  EXPECT_TRUE(host_.window("island")->always_on_top);
  // Exactly one event: the refused toggle before it sent none.
  EXPECT_EQ(emitted_, std::vector<std::string>{"island-shown null"});

  call_ = true;  // a call keeps the bar
  r = overlays().toggle_island();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(host_.window("island")->visible);

  call_ = false;
  r = overlays().toggle_island();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(host_.window("island")->visible);
  EXPECT_THAT(log(), HasSubstr("[app] agent bar shown from the floating button"));
  EXPECT_THAT(log(), HasSubstr("[app] agent bar hidden from the floating button"));

  // With the mode right but the window gone, the second error sentence is reached.
  ASSERT_TRUE(host_.close("island"));
  r = overlays().toggle_island();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The Vivodor bar isn't ready yet.");
}

TEST_F(OverlayWindowsTest, ShowIslandOnlyInAgentModeAndWhenHidden) {
  make_windows(1.0);
  overlays().show_island();  // mode stt
  EXPECT_FALSE(host_.window("island")->visible);
  // The mode check comes before the placement, so a refused show doesn't use up the bar's single
  // placement.
  EXPECT_FALSE(overlays().island_placed());
  settings_.app_mode = "ai_paste";
  overlays().show_island();
  overlays().show_island();  // already visible: no second event
  EXPECT_EQ(emitted_, std::vector<std::string>{"island-shown null"});
}

TEST_F(OverlayWindowsTest, FloatVisibilityFollowsSignInAndCalls) {
  struct Case {
    bool signed_in, call, visible_before, visible_after, call_line;
  };
  // The log line is due only when a visible button is hidden while a call runs, even if nobody is
  // signed in. Hiding for sign-out alone, as in the fifth case, writes nothing.
  const Case cases[] = {{true, false, false, true, false},  {true, false, true, true, false},
                        {true, true, true, false, true},    {false, true, true, false, true},
                        {false, false, true, false, false}, {false, false, false, false, false}};
  for (const auto& c : cases) {
    ::tv::testing::reopen_log_file();
    // Removed for each case, or a line from an earlier one would be found again.
    std::filesystem::remove(folders_.log_file());
    FakeWindowHost fresh;
    ASSERT_TRUE(fresh.create_window(*declared_window("float")));
    fresh.window("float")->visible = c.visible_before;
    OverlayServices s = stand_ins();
    s.host = [&fresh] { return OverlayHost{&fresh, &fresh, &fresh, &fresh}; };
    s.signed_in = [&c] { return c.signed_in; };
    s.call_running = [&c] { return c.call; };
    OverlayWindows(s).refresh_float_visibility();
    EXPECT_EQ(fresh.window("float")->visible, c.visible_after)
        << c.signed_in << c.call << c.visible_before;
    EXPECT_EQ(log().find("[app] mic button hidden: a call is running") != std::string::npos,
              c.call_line)
        << c.signed_in << c.call << c.visible_before;
  }
}

TEST_F(OverlayWindowsTest, GhostModeTellsThePages) {
  make_windows(1.0);
  overlays().apply_ghost_mode(true);
  ASSERT_TRUE(host_.close("preview"));  // a window that is not open is skipped
  overlays().apply_ghost_mode(false);
  // Both events arrive, the second with one overlay closed: telling the pages doesn't depend on
  // the windows being open.
  EXPECT_EQ(emitted_,
            (std::vector<std::string>{"ghost-mode-changed true", "ghost-mode-changed false"}));
}

TEST_F(OverlayWindowsTest, ResizeFloatKeepsItsPosition) {
  make_windows(1.5);
  ASSERT_TRUE(host_.set_position("float", {300, 400}));
  overlays().resize_float_window(64, 150);
  EXPECT_DOUBLE_EQ(host_.window("float")->size.height, 150);
  // Only the size changes here; unlike the bar, the button isn't centred again after a resize.
  EXPECT_EQ(host_.window("float")->position, (PhysicalPosition{300, 400}));
}

}  // namespace
}  // namespace tv::app
