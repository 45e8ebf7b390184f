/*
 * Holds one process-wide drag flag and one remainder, each created on first use; drag_end resets
 * both.
 */
#include "app/float_drag.h"

namespace tv::app {

std::atomic<bool>& float_dragging() {
  static std::atomic<bool> dragging{false};
  return dragging;
}

DragRemainder& drag_remainder() {
  static DragRemainder remainder;
  return remainder;
}

void drag_end() {
  float_dragging().store(false);
  drag_remainder().set(0.0, 0.0);
}

}  // namespace tv::app
