/*
 * Checks the placement arithmetic with numbers that can be redone by hand, mostly on a 1920 x 1080
 * monitor. Tables cover the edges, the clamping and the integer limits; separate tests move the
 * monitor away from the origin, where a forgotten offset would show, and compare the truncated
 * corner with the fractional one.
 */
#include "windows/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv::app {
namespace {

port::MonitorInfo monitor(int x, int y, int w, int h, double s) { return {"m", {x, y}, {w, h}, s}; }

TEST(FloatCorner, EdgesPositionsScalesAndClamps) {
  struct Case {
    const char* edge;
    double fraction;
    double scale;
    port::PhysicalPosition expected;
  };
  // In the first case the button is 64 x 96 with margin 8, so x = 1920 - 64 - 8 = 1848 and y = 0.5
  // * (1080 - 96) = 492.
  const Case cases[] = {
      {"right", 0.5, 1.0, {1848, 492}},
      {"right", 0.5, 1.5, {1812, 468}},
      {"Right", 0.5, 1.0, {1848, 492}},  // exact comparison: any other text is the right edge
      {"middle", 0.5, 1.5, {1812, 468}},
      {"left", 0.5, 1.0, {8, 492}},
      {"left", -3, 1.0, {8, 0}},   // clamped to 0: flush with the top
      {"left", 7, 1.0, {8, 984}},  // clamped to 1: flush with the bottom
      {"left", 1.0, 1.5, {12, 936}},
      {"top", 0.25, 1.0, {464, 8}},
      {"top", 0.25, 1.5, {456, 12}},  // int(0.25 * (1920 - 96)) = 456
      {"bottom", 1.0, 1.0, {1856, 976}},
      {"bottom", 0.0, 1.5, {0, 924}},  // 1080 - 144 - 12
      {"right", std::nan(""), 1.0, {1848, 0}},
      {"left", 0.333, 1.25, {10, 319}},  // bh 120, m 10; int(0.333 * 960) = int(319.68)
  };
  for (const auto& c : cases) {
    const auto m = monitor(0, 0, 1920, 1080, c.scale);
    EXPECT_EQ(float_corner(m, c.edge, c.fraction), c.expected)
        << c.edge << " " << c.fraction << " @" << c.scale;
  }
}

TEST(FloatCorner, OffsetMonitorAndUnroundedFollowCorner) {
  // A second monitor right of the first, scale 1.5, 2560 x 1440.
  const auto m = monitor(1920, 0, 2560, 1440, 1.5);
  // The monitor's own offset counts: 1920 + 2560 - 96 - 12 = 4372. Scale 1.5 leaves the button's
  // size and margin whole, so both forms must agree here.
  EXPECT_EQ(float_corner(m, "right", 0.5), (port::PhysicalPosition{4372, 648}));
  const PointF p = float_corner_unrounded(m, "right", 0.5);
  EXPECT_DOUBLE_EQ(p.x, 4372);
  EXPECT_DOUBLE_EQ(p.y, 648);
  // The follow corner keeps fractions (rounded only when the window moves).
  const auto odd = monitor(0, -1080, 1920, 1080, 1.25);
  const PointF q = float_corner_unrounded(odd, "top", 0.3);
  EXPECT_DOUBLE_EQ(q.x, (1920 - 80) * 0.3);
  EXPECT_DOUBLE_EQ(q.y, -1080 + 10);
  // The capital letter makes this the right edge, and the fraction of 1.7 has no part in x.
  EXPECT_EQ(float_corner_unrounded(odd, "Left", 1.7).x, 1920 - 80 - 10);
  // A negative fraction clamps to 0, which is the monitor's top at -1080, not the desktop's zero.
  EXPECT_DOUBLE_EQ(float_corner_unrounded(odd, "left", -0.2).y, -1080);
}

TEST(PixelConversion, TruncatesOrRoundsAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int truncated, rounded;
  };
  const Case cases[] = {{2.7, 2, 3},
                        {-2.7, -2, -3},
                        {-0.5, 0, -1},
                        {1e12, 2147483647, 2147483647},
                        {-1e12, -2147483647 - 1, -2147483647 - 1},
                        {inf, 2147483647, 2147483647},
                        {std::nan(""), 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(truncated_int(c.v), c.truncated) << c.v;
    EXPECT_EQ(rounded_int(c.v), c.rounded) << c.v;
  }
}

TEST(IslandCorner, CentredBelowTheTopAndResizeKeepsTheCentre) {
  const auto second = monitor(1920, 0, 2880, 1620, 1.5);
  const auto c = island_corner(second, 200);
  EXPECT_DOUBLE_EQ(c.x, 1280 + (1920 - 200) * 0.5);
  // Stays 144 at scale 1.5, as the result is in logical pixels; in physical ones it would be 216.
  EXPECT_DOUBLE_EQ(c.y, 144);
  // 200 -> 300 logical pixels wide: 50 to the left, same height, at 1 and 1.5.
  for (double s : {1.0, 1.5}) {
    // At both scales these products are whole (1350, 216, 300 and 66 at 1.5), so the casts lose
    // nothing and the results can be compared with the same logical values.
    const port::PhysicalPosition pos{static_cast<int>(900 * s), static_cast<int>(144 * s)};
    const port::PhysicalSize size{static_cast<int>(200 * s), static_cast<int>(44 * s)};
    const auto r = island_corner_after_resize(pos, size, s, 300);
    EXPECT_DOUBLE_EQ(r.x, 850) << s;
    EXPECT_DOUBLE_EQ(r.y, 144) << s;
  }
}

}  // namespace
}  // namespace tv::app
