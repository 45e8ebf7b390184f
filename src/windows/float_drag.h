// Drag state of the floating button, shared by the drag commands (main
// thread) and the monitor-follow loop (its own thread), which skips its pass
// while a drag runs. The program keeps one and hands it to both.
#pragma once

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace tv::app {

// The fractions of a pixel the drag has not applied yet (x, y), kept so that
// slow drags add up; behind a short lock.
class DragRemainder {
 public:
  std::pair<double, double> get() const {
    std::lock_guard lock(mu_);
    return {x_, y_};
  }
  void set(double x, double y) {
    std::lock_guard lock(mu_);
    x_ = x;
    y_ = y;
  }
  // Adds one step (physical pixels, fractional) and takes out the whole
  // pixels to move by now; the fraction left keeps its sign, so a drag back
  // and forth cancels exactly. One lock for the whole arithmetic.
  std::pair<double, double> take_whole_pixels(double dx, double dy) {
    std::lock_guard lock(mu_);
    x_ += dx;
    y_ += dy;
    const double ix = std::trunc(x_);
    const double iy = std::trunc(y_);
    x_ -= ix;
    y_ -= iy;
    return {ix, iy};
  }

 private:
  mutable std::mutex mu_;
  double x_ = 0.0, y_ = 0.0;
};
struct FloatDrag {
  // True while the button is being dragged.
  std::atomic<bool> dragging{false};
  DragRemainder remainder;
  // The end of a drag: not dragging, no remainder. The window stays put.
  void end() {
    dragging.store(false);
    remainder.set(0.0, 0.0);
  }
};

}  // namespace tv::app
