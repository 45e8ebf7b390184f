/*
 * Turns the dashboard's window events into docking and undocking of the bar. Focus changes wait on
 * a timer and then look at the live window state, while a close undocks without that wait.
 * bar_dock_slot_ ties it together: filled, it means docked and holds the frame to return to;
 * empty, it means undocked. Docking and undocking change the slot first, tell the pages next and
 * start a glide last. A glide is a chain of timer callbacks, each scheduling the next.
 */
#include "windows/island_dock.h"

#include "shell/shell_events.h"

#include <cmath>

#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "windows/shell_window_ops.h"

namespace tv::app {

namespace {
constexpr const char* kBar = "island";
constexpr const char* kDashboard = "dashboard";
}  // namespace

std::optional<LogicalFrame> logical_window_frame(const port::WindowLayout& layout,
                                                 const std::string& label) {
  auto pos = layout.outer_position(label);
  auto size = layout.outer_size(label);
  auto scale = layout.scale_factor(label);
  // The layout's values are physical pixels, so each is divided by the scale: (600, 300) at 1.5
  // becomes (400, 200). A scale of zero or less can't be divided by and counts as unreadable.
  if (!pos || !size || !scale || *scale <= 0) return std::nullopt;
  const double s = *scale;
  return LogicalFrame{pos->x / s, pos->y / s, size->width / s, size->height / s};
}

IslandDock::IslandDock(Host host, std::shared_ptr<ShellTimers> timers,
                       std::function<std::optional<std::string>()> call_mode)
    : host_(host), timers_(std::move(timers)), call_mode_(std::move(call_mode)) {}

void IslandDock::attach_to_dashboard() {
  host_.main.run_or_post([this] {
    host_.events.set_window_event_handler(
        kDashboard, [this](const port::WindowEvent& e) { on_dashboard_window_event(e); });
  });
}

void IslandDock::on_dashboard_window_event(const port::WindowEvent& e) {
  switch (e.kind) {
    case port::WindowEventKind::Moved:
    case port::WindowEventKind::Resized:
      follow_dashboard_with_bar();
      break;
    case port::WindowEventKind::CloseRequested:
    case port::WindowEventKind::Destroyed:
      undock_island();
      break;
    case port::WindowEventKind::Focused:
      settle_island_dock();
      break;
    case port::WindowEventKind::Blurred:
      check_undock_after_blur();
      break;
  }
}

bool IslandDock::dashboard_is_active() const {
  return host_.windows.has_window(kDashboard) && host_.windows.is_visible(kDashboard) &&
         !host_.windows.is_minimized(kDashboard) && host_.windows.is_focused(kDashboard);
}

void IslandDock::settle_island_dock() {
  // The conditions are read when the timer fires, so a focus that came and went within the delay
  // docks nothing. Repeated focus events leave several checks behind; once one has docked the bar,
  // the others find the slot filled.
  timers_->after(kSettleDock, [this] {
    if (!dashboard_is_active()) return;
    // A missing callback counts as no call.
    auto mode = call_mode_ ? call_mode_() : std::nullopt;
    if (mode && *mode != "meeting" && *mode != "sales") return;
    dock_on_main();
  });
}

void IslandDock::check_undock_after_blur() {
  timers_->after(kSettleUndock, [this] {
    const bool shown =
        host_.windows.is_visible(kDashboard) && !host_.windows.is_minimized(kDashboard);
    const bool bar_focused = host_.windows.is_focused(kBar);
    if (!(shown && (bar_focused || dashboard_is_active()))) undock_on_main();
  });
}

void IslandDock::dock_island() {
  host_.main.run_or_post([this] { dock_on_main(); });
}

void IslandDock::undock_island() {
  host_.main.run_or_post([this] { undock_on_main(); });
}

bool IslandDock::bar_is_docked() const {
  std::lock_guard lock(slot_mu_);
  return bar_dock_slot_.has_value();
}

std::optional<LogicalFrame> IslandDock::docked_bar_rect(double width, double height) const {
  auto d = logical_window_frame(host_.layout, kDashboard);
  if (!d) return std::nullopt;
  // A dashboard at x 400, 1100 wide, puts a 380 wide bar at 400 + 720 / 2 = 760.
  return LogicalFrame{d->x + (d->width - width) / 2, d->y + kTopGap, width, height};
}

void IslandDock::dock_on_main() {
  if (!host_.windows.is_visible(kBar)) return;
  {
    std::lock_guard lock(slot_mu_);
    // A second dock must not overwrite the slot, or the docked frame would become the one to
    // return to.
    if (bar_dock_slot_) return;
    auto frame = logical_window_frame(host_.layout, kBar);
    if (!frame) return;
    bar_dock_slot_ = *frame;
  }
  auto target = docked_bar_rect(kDockedWidth, kDockedHeight);
  if (!target) return;
  append_log_line("[dock] bar docked into the dashboard");
  emit_to(host_.pages, kBar, kIslandDockEvent, true);
  emit_to(host_.pages, kDashboard, kIslandDockEvent, true);
  glide_bar(*target);
}

void IslandDock::undock_on_main() {
  std::optional<LogicalFrame> before;
  {
    std::lock_guard lock(slot_mu_);
    // Taking and clearing the slot in one step makes a repeated undock return below. It is cleared
    // even when the bar's window is gone.
    before = std::exchange(bar_dock_slot_, std::nullopt);
  }
  if (!before || !host_.windows.has_window(kBar)) return;
  append_log_line("[dock] bar undocked");
  emit_to(host_.pages, kBar, kIslandDockEvent, false);
  emit_to(host_.pages, kDashboard, kIslandDockEvent, false);
  glide_bar(*before);
}

void IslandDock::follow_dashboard_with_bar() {
  host_.main.run_or_post([this] {
    if (!bar_is_docked()) return;
    auto bar = logical_window_frame(host_.layout, kBar);
    if (!bar) return;
    // Uses the bar's present size instead of the docked constants, so a size its page has set
    // survives the move.
    auto to = docked_bar_rect(bar->width, bar->height);
    if (!to) return;
    auto scale = host_.layout.scale_factor(kBar);
    const double s = scale ? *scale : 1.0;
    (void)host_.layout.set_position(kBar, {round_to_pixel(to->x * s), round_to_pixel(to->y * s)});
  });
}

void IslandDock::glide_bar(const LogicalFrame& target) {
  auto start = logical_window_frame(host_.layout, kBar);
  if (!start) return;
  // Raising the number makes the previous glide's pending step return without moving anything.
  const std::uint64_t generation = ++glide_generation_;
  timers_->after(Millis(0),
                 [this, generation, s = *start, target] { glide_step(generation, s, target, 1); });
}

void IslandDock::glide_step(std::uint64_t generation, LogicalFrame start, LogicalFrame target,
                            int step) {
  if (glide_generation_.load() != generation) return;  // a newer glide took over
  // The cast prevents an integer division, which would give 0 until the last step. Step 1 of 14
  // gives an e of about 0.2, step 7 gives 0.875 and step 14 exactly 1, so the glide ends on the
  // target.
  const double t = double(step) / kGlideSteps;
  const double e = 1 - std::pow(1 - t, 3);  // ease-out cubic
  auto at = [e](double a, double b) { return a + (b - a) * e; };
  set_logical_frame(host_.layout, kBar, at(start.x, target.x), at(start.y, target.y),
                    at(start.width, target.width), at(start.height, target.height));
  if (step < kGlideSteps) {
    timers_->after(kGlideStep, [this, generation, start, target, step] {
      glide_step(generation, start, target, step + 1);
    });
    return;
  }
  emit_to(host_.pages, kBar, kIslandDockSettledEvent, bar_is_docked());
}

}  // namespace tv::app
