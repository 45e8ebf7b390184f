// Where the floating button and the bar go on a monitor, as plain arithmetic
// over the monitor's rectangle (physical pixels) and scale factor. The
// button's size and margin are logical pixels scaled by the monitor.
#pragma once

#include <string>

#include "port/host_windows.h"

namespace tv::app {

inline constexpr double kFloatWidth = 64;
inline constexpr double kFloatHeight = 96;
inline constexpr double kFloatMargin = 8;
inline constexpr double kIslandTopOffset = 144;
// The bar's width when its size cannot be read.
inline constexpr double kIslandFallbackWidth = 600;

// Toward zero, saturated to the 32-bit range; not-a-number gives 0.
int truncated_int(double v);
// To the nearest integer, saturated likewise; not-a-number gives 0.
int rounded_int(double v);
// Clamped to 0 … 1 (not-a-number stays, and then places at 0).
double clamp_fraction(double p);

// The button's top-left corner for `edge` ("left", "top", "bottom"; any
// other text, compared exactly, is the right edge) and the fraction along
// that edge, with every step truncated to whole pixels. The height used is
// the declared one, whatever the page has made the window since.
port::PhysicalPosition float_corner(const port::MonitorInfo& m, const std::string& edge,
                                    double fraction);

struct PointF {
  double x = 0, y = 0;
};
// The same corner as the monitor-follow loop computes it: unrounded, with
// the scaled size and margin kept fractional.
PointF float_corner_unrounded(const port::MonitorInfo& m, const std::string& edge, double fraction);

// The bar centred on the monitor, 144 logical pixels below its top, for a
// bar `width` logical pixels wide (logical pixels).
port::LogicalPosition island_corner(const port::MonitorInfo& m, double width);

// The bar's new corner when its width becomes `width` logical pixels and its
// horizontal centre stays: from its frame (physical) and scale factor.
port::LogicalPosition island_corner_after_resize(port::PhysicalPosition pos,
                                                 port::PhysicalSize size, double scale,
                                                 double width);

}  // namespace tv::app
