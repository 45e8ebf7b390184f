/*
 * Opens the tour card beside the floating button and works out its place. A timer leads to a
 * hidden window or, when the card is already open, to a restart event and a re-show. The page's
 * placement request then computes the frame, shows the card and returns the arrow data. Closing
 * logs the outcome, tells the "float" page and closes the window through the main runner.
 */
#include "windows/tour_window.h"

#include "shell/shell_events.h"

#include <algorithm>

#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "windows/shell_window_ops.h"

namespace tv::app {

namespace {
constexpr const char* kFloat = "float";
constexpr double kGap = 6, kSideMargin = 4, kEdgeMargin = 8, kArrowInset = 18;
}  // namespace

TourWindow::TourWindow(Host host, std::shared_ptr<ShellTimers> timers)
    : host_(host), timers_(std::move(timers)) {}

void TourWindow::start_tour_window() {
  timers_->after(Millis(900), [this] { open_on_main(); });
}

void TourWindow::open_on_main() {
  if (!host_.windows.has_window(kTourLabel)) {
    port::WindowSpec spec;
    spec.label = kTourLabel;
    spec.url = "index.html?view=tour";
    spec.title = "Talvoruna Tour";
    // The height is provisional; place_tour_window sets the real one.
    spec.size = {kWidth, 200};
    spec.resizable = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.shadow = false;
    spec.visible = false;
    spec.focus = false;
    if (auto st = host_.windows.create_window(spec); !st) {
      append_log_line("[tour] couldn't open: " + st.error());
      return;
    }
    append_log_line("[tour] started");
    host_.main.run_or_post([this] { make_overlay(host_.windows, host_.layout, kTourLabel); });
    return;
  }
  emit_all(host_.pages, kTourRestartEvent);
  (void)host_.windows.show(kTourLabel);
  host_.main.run_or_post([this] { keep_above_and_show(host_.windows, host_.layout, kTourLabel); });
}

TourPlacement TourWindow::place_tour_window(double height) {
  if (!host_.windows.has_window(kTourLabel)) return {"left", height / 2};
  // A height of at least 80 keeps the arrow's range below valid: 18 to h - 18 is then 18 to 62.
  const double h = std::clamp(height, 80.0, 600.0);
  auto monitor = host_.monitors.current_monitor(kFloat);
  auto pos = host_.layout.outer_position(kFloat);
  auto size = host_.layout.outer_size(kFloat);
  if (!monitor || !pos || !size) return {"left", h / 2};
  // Dividing by the scale gives logical units, which kWidth and the margins use; a scale of zero
  // or less counts as 1.
  const double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  const double mx = monitor->position.x / s, my = monitor->position.y / s;
  const double mw = monitor->size.width / s, mh = monitor->size.height / s;
  const double bx = pos->x / s, by = pos->y / s, bw = size->width / s, bh = size->height / s;
  const double cx = bx + bw / 2, cy = by + bh / 2;
  // std::clamp needs ordered bounds, so the inner max pins the card to the top margin when the
  // monitor is too short for it.
  const double y = std::clamp(cy - h / 2, my + kEdgeMargin,
                              std::max(my + mh - h - kEdgeMargin, my + kEdgeMargin));
  TourPlacement out;
  double x = 0;
  if (cx > mx + mw / 2) {
    out.side = "left";
    x = bx - kWidth - kGap;
  } else {
    out.side = "right";
    x = bx + bw + kGap;
  }
  x = std::clamp(x, mx + kSideMargin, std::max(mx + mw - kWidth - kSideMargin, mx + kSideMargin));
  set_logical_frame(host_.layout, kTourLabel, x, y, kWidth, h);
  if (!host_.windows.is_visible(kTourLabel)) (void)host_.windows.show(kTourLabel);
  host_.main.run_or_post([this] { keep_above_and_show(host_.windows, host_.layout, kTourLabel); });
  // Uses the clamped y, so the arrow still aims at the button after the card was pushed: cy 48 and
  // y 8 give 40.
  out.arrow_offset = std::clamp(cy - y, kArrowInset, h - kArrowInset);
  return out;
}

void TourWindow::close_tour_window(bool finished) {
  append_log_line(std::string("[tour] ") + (finished ? "finished" : "skipped"));
  emit_to(host_.pages, kFloat, kTourStepEvent, std::nullopt);
  host_.main.run_or_post([this] {
    if (host_.windows.has_window(kTourLabel)) (void)host_.windows.close(kTourLabel);
  });
}

}  // namespace tv::app
