// Reads pixels off the screen.
//
// Any thread may call it; it blocks while the display server copies the area.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "port/window_system.h"
#include "runtime/result.h"

namespace tv::port {

// Rows from top to bottom, 4 bytes a pixel in the order blue, green, red and
// an unused fourth byte.
struct ScreenPixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The area's pixels; an error text when the screen cannot be read.
  virtual Result<ScreenPixels> capture(const ScreenRect& area) = 0;
};

}  // namespace tv::port
