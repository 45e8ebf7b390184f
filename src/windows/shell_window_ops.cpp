/*
 * Turns small window requests into calls on the host, with the label naming the window. Raising a
 * window and making it an overlay first check that it exists, then drop the results of the calls;
 * a refused focus is logged instead.
 */
#include "windows/shell_window_ops.h"

#include <cmath>
#include <limits>

#include "runtime/log.h"

namespace tv::app {

int round_to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are tested while the value is still a double, because casting one outside the range
  // of int is undefined: 3e9 becomes 2147483647.
  if (r <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (r >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

void focus_window(port::Windows& windows, const std::string& label) {
  if (auto st = windows.set_focus(label); !st) {
    append_log_line("[popover] couldn't take focus: " + st.error());
  }
}

void keep_above_and_show(port::Windows& windows, port::WindowLayout& layout,
                         const std::string& label) {
  if (!windows.has_window(label)) return;
  (void)layout.set_always_on_top(label, true);
  (void)windows.show(label);
}

void make_overlay(port::Windows& windows, port::WindowLayout& layout, const std::string& label) {
  if (!windows.has_window(label)) return;
  (void)layout.set_focusable(label, false);
  (void)layout.set_always_on_top(label, true);
  (void)layout.set_skip_taskbar(label, true);
}

void set_logical_frame(port::WindowLayout& layout, const std::string& label, double x, double y,
                       double width, double height) {
  (void)layout.set_size(label, {width, height});
  auto scale = layout.scale_factor(label);
  // With no scale factor to be had, 1.0 is used. At a factor of 1.5, x = 101 gives 151.5, which
  // rounds to pixel 152.
  const double s = scale ? *scale : 1.0;
  (void)layout.set_position(label, {round_to_pixel(x * s), round_to_pixel(y * s)});
}

}  // namespace tv::app
