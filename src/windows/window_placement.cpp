/*
 * Turns a monitor's rectangle and scale factor into window corners, without state or side effects.
 * The button's corner comes in two forms, one truncated at each step and one kept fractional, both
 * passing the fraction through the same clamp. The bar's corners are worked out in logical pixels,
 * by dividing the physical values by the scale, which must not be zero.
 */
#include "windows/window_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tv::app {

namespace {
// Casting a double outside the range of int is undefined, so the limits are handled before the
// cast. Not-a-number needs its own test, because it fails both comparisons and would reach the
// cast.
int saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(v);
}
}  // namespace

int truncated_int(double v) { return saturate(std::trunc(v)); }

// Halves go away from zero: -0.5 gives -1, where truncation gives 0.
int rounded_int(double v) { return saturate(std::round(v)); }

double clamp_fraction(double p) {
  if (std::isnan(p)) return p;
  return std::clamp(p, 0.0, 1.0);
}

port::PhysicalPosition float_corner(const port::MonitorInfo& m, const std::string& edge,
                                    double fraction) {
  const double s = m.scale_factor;
  const int bw = truncated_int(kFloatWidth * s);
  const int bh = truncated_int(kFloatHeight * s);
  const int margin = truncated_int(kFloatMargin * s);
  const double p = clamp_fraction(fraction);
  const int X = m.position.x, Y = m.position.y, W = m.size.width, H = m.size.height;
  // In 64 bits so a huge monitor cannot wrap before the saturation.
  auto add = [](std::int64_t a, std::int64_t b) { return saturate(static_cast<double>(a + b)); };
  if (edge == "left") return {add(X, margin), add(Y, truncated_int(p * (H - bh)))};
  if (edge == "top") return {add(X, truncated_int(p * (W - bw))), add(Y, margin)};
  if (edge == "bottom") {
    return {add(X, truncated_int(p * (W - bw))),
            add(Y, static_cast<std::int64_t>(H) - bh - margin)};
  }
  return {add(X, static_cast<std::int64_t>(W) - bw - margin), add(Y, truncated_int(p * (H - bh)))};
}

// Can differ from float_corner by more than a pixel: at scale 1.1 on a monitor 1920 wide, the
// right edge gives 1920 - 70.4 - 8.8 = 1840.8 here and 1920 - 70 - 8 = 1842 there. A not-a-number
// fraction stays in the coordinate along the edge.
PointF float_corner_unrounded(const port::MonitorInfo& m, const std::string& edge,
                              double fraction) {
  const double s = m.scale_factor;
  const double margin = kFloatMargin * s;
  const double bw = kFloatWidth * s;
  const double bh = kFloatHeight * s;
  const double p = clamp_fraction(fraction);
  const double mx = m.position.x, my = m.position.y, mw = m.size.width, mh = m.size.height;
  if (edge == "left") return {mx + margin, my + (mh - bh) * p};
  if (edge == "top") return {mx + (mw - bw) * p, my + margin};
  if (edge == "bottom") return {mx + (mw - bw) * p, my + mh - bh - margin};
  return {mx + mw - bw - margin, my + (mh - bh) * p};
}

port::LogicalPosition island_corner(const port::MonitorInfo& m, double width) {
  const double s = m.scale_factor;
  return {m.position.x / s + (m.size.width / s - width) * 0.5, m.position.y / s + kIslandTopOffset};
}

port::LogicalPosition island_corner_after_resize(port::PhysicalPosition pos,
                                                 port::PhysicalSize size, double scale,
                                                 double width) {
  // Half the change in width moves the left side: from 200 to 300 wide at x = 900 gives -50 + 900
  // = 850.
  return {(size.width / scale - width) * 0.5 + pos.x / scale, pos.y / scale};
}

}  // namespace tv::app
