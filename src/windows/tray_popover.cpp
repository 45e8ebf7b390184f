/*
 * Toggles the tray menu window on icon clicks, keeps it above the icon and hides it when it loses
 * the focus. A click creates the window if needed, places it, records the time, shows it and tells
 * its page. That recorded time drives the blur rules, and the stored icon position lets a later
 * resize place the window again. Height, icon position and shown time each have their own mutex,
 * and window work from the other entry points goes through the main runner.
 */
#include "windows/tray_popover.h"

#include "shell/shell_events.h"

#include <algorithm>
#include <cmath>

#include "platform/window_queries.h"
#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "windows/shell_window_ops.h"

namespace tv::app {

namespace {
// Logical units: popover_position multiplies this by the scale, unlike the margin.
constexpr double kWidth = 320;
constexpr double kMargin = 8;  // physical pixels, not scaled
}  // namespace

// Each query holds its own share of the ports, so they live as long as the returned facts do.
ForegroundFacts system_foreground_facts(std::shared_ptr<port::Ports> ports) {
  return {[ports] { return is_menu_foreground(*ports); },
          [ports](std::chrono::nanoseconds since) {
            return is_tray_overflow_foreground(*ports, since);
          },
          [ports] { return describe_foreground_window(*ports); }};
}

// For an icon at (1890, 1050), scale 1 and height 480 on a 1920 x 1080 monitor, x is cut to 1920 -
// 320 - 8 = 1592 and y is 1050 - 480 - 8 = 562.
port::PhysicalPosition popover_position(port::PhysicalPosition icon, double s, double h,
                                        port::PhysicalPosition monitor_at,
                                        port::PhysicalSize monitor_size) {
  const double mx = monitor_at.x, my = monitor_at.y;
  const double mw = monitor_size.width, mh = monitor_size.height;
  const double left = mx + kMargin;
  // The max keeps the bounds in order for std::clamp: a monitor 300 wide would give -28 here, so
  // the left bound of 8 is used instead.
  const double right = std::max(mx + mw - kWidth * s - kMargin, left);
  const double top = my;
  const double bottom = std::max(my + mh - h * s, top);
  const double x = std::clamp(double(icon.x), left, right);
  const double y = std::clamp(icon.y - h * s - kMargin, top, bottom);
  return {round_to_pixel(x), round_to_pixel(y)};
}

TrayPopover::TrayPopover(Host host, std::shared_ptr<ShellTimers> timers, ForegroundFacts facts)
    : host_(host), timers_(std::move(timers)), facts_(std::move(facts)) {}

double TrayPopover::popover_height() const {
  std::lock_guard lock(height_mu_);
  return popover_height_;
}

long long TrayPopover::ms_since_shown() const {
  std::lock_guard lock(shown_mu_);
  if (!popover_shown_at_) return 0;
  return std::chrono::duration_cast<Millis>(timers_->now() - *popover_shown_at_).count();
}

void TrayPopover::on_tray_click(const port::TrayClick& click) {
  // The click's button is not looked at, so a right click toggles the popover too.
  if (host_.windows.is_visible(kPopoverLabel)) {
    append_log_line("[popover] tray click: hiding (" + std::to_string(ms_since_shown()) +
                    "ms after it was shown)");
    hide_on_main();
    return;
  }
  if (!host_.windows.has_window(kPopoverLabel)) {
    port::WindowSpec spec;
    spec.label = kPopoverLabel;
    spec.url = "index.html?view=popover";
    spec.title = "Talvoruna Menu";
    spec.size = {kWidth, 480};
    spec.resizable = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.shadow = true;
    spec.visible = false;
    if (auto st = host_.windows.create_window(spec); !st) {
      append_log_line("[popover] couldn't create the window: " + st.error());
      return;
    }
    host_.events.set_window_event_handler(
        kPopoverLabel, [this](const port::WindowEvent& e) { on_popover_window_event(e); });
  }
  {
    std::lock_guard lock(rect_mu_);
    last_tray_rect_ = click.position;
  }
  // Placed while still hidden, so it does not appear at its old spot first; the window must exist
  // by now because its scale is asked for.
  position_popover(click.position);
  {
    // Stamped before the show and focus calls, so a blur they cause is measured from this show and
    // falls within the 350 ms grace.
    std::lock_guard lock(shown_mu_);
    popover_shown_at_ = timers_->now();
  }
  (void)host_.windows.show(kPopoverLabel);
  focus_window(host_.windows, kPopoverLabel);
  // Some window managers map the popover without giving it the focus.
  timers_->after(Millis(250), [this] {
    if (host_.windows.is_visible(kPopoverLabel) && !host_.windows.is_focused(kPopoverLabel)) {
      append_log_line("[popover] shown without focus; asking again");
      focus_window(host_.windows, kPopoverLabel);
    }
  });
  emit_to(host_.pages, kPopoverLabel, kPopoverShownEvent);
}

void TrayPopover::position_popover(port::PhysicalPosition icon) {
  auto scale = host_.layout.scale_factor(kPopoverLabel);
  const double s = scale ? *scale : 1.0;
  const double h = popover_height();
  std::optional<port::MonitorInfo> monitor;
  for (const auto& m : host_.monitors.monitors()) {
    // The far edges are exclusive, so an icon at x 1920 between two adjoining monitors belongs to
    // the right one only.
    if (icon.x >= m.position.x && icon.x < m.position.x + m.size.width && icon.y >= m.position.y &&
        icon.y < m.position.y + m.size.height) {
      monitor = m;
      break;
    }
  }
  port::PhysicalPosition at{0, 0};
  // Used only when no monitor is found at all: a 1920 x 1080 logical screen at the origin.
  port::PhysicalSize size{round_to_pixel(1920 * s), round_to_pixel(1080 * s)};
  if (!monitor) {
    append_log_line("[popover] no screen under the menu bar icon; using the current one");
    monitor = host_.monitors.current_monitor(kPopoverLabel);
    if (!monitor) monitor = host_.monitors.primary_monitor();
  }
  if (monitor) {
    at = monitor->position;
    size = monitor->size;
  }
  (void)host_.layout.set_position(kPopoverLabel, popover_position(icon, s, h, at, size));
}

void TrayPopover::resize_popover_window(double height) {
  const double h = std::clamp(height, 200.0, 760.0);
  {
    // The lock ends before the work is handed over: the runner may run it inline, and
    // position_popover takes height_mu_ again through popover_height.
    std::lock_guard lock(height_mu_);
    // Compared after clamping, so repeated requests for 1000 stop at the kept 760 and cause no
    // more window work.
    if (std::abs(popover_height_ - h) < 1.0) return;
    popover_height_ = h;
  }
  host_.main.run_or_post([this, h] {
    if (!host_.windows.has_window(kPopoverLabel)) return;
    (void)host_.layout.set_size(kPopoverLabel, {kWidth, h});
    std::lock_guard lock(rect_mu_);
    // The position is the top left corner, so a new height needs a new y to keep the bottom edge
    // above the icon.
    if (last_tray_rect_) position_popover(*last_tray_rect_);
  });
}

void TrayPopover::hide_popover_window() {
  host_.main.run_or_post([this] { hide_on_main(); });
}

void TrayPopover::hide_on_main() {
  if (host_.windows.has_window(kPopoverLabel)) (void)host_.windows.hide(kPopoverLabel);
}

void TrayPopover::refocus_popover() {
  host_.main.run_or_post([this] {
    if (!host_.windows.is_visible(kPopoverLabel)) return;
    {
      // Restarts the 350 ms grace at once, to cover a blur that arrives before the delayed focus
      // request; the timer below restarts it again.
      std::lock_guard lock(shown_mu_);
      popover_shown_at_ = timers_->now();
    }
    timers_->after(Millis(150), [this] {
      // Checked again because the popover may have been hidden during the 150 ms.
      if (!host_.windows.is_visible(kPopoverLabel)) return;
      {
        std::lock_guard lock(shown_mu_);
        popover_shown_at_ = timers_->now();
      }
      focus_window(host_.windows, kPopoverLabel);
    });
  });
}

void TrayPopover::on_popover_window_event(const port::WindowEvent& e) {
  if (e.kind != port::WindowEventKind::Blurred) return;
  if (facts_.popover_in_front && facts_.popover_in_front()) return;
  std::optional<SteadyTime> shown;
  {
    std::lock_guard lock(shown_mu_);
    shown = popover_shown_at_;
  }
  if (!shown) {
    hide_on_main();
    return;
  }
  const auto elapsed = timers_->now() - *shown;
  if (elapsed < Millis(350)) return;
  // The elapsed time is passed on because the limit for a panel is decided by the callback, not
  // here.
  if (facts_.tray_overflow_in_front && facts_.tray_overflow_in_front(elapsed)) {
    focus_window(host_.windows, kPopoverLabel);
    return;
  }
  // Only an early loss of focus is logged; from 5 s on the popover hides without a line.
  if (elapsed < std::chrono::seconds(5)) {
    const auto ms = std::chrono::duration_cast<Millis>(elapsed).count();
    append_log_line("[popover] lost focus " + std::to_string(ms) + "ms after opening (to " +
                    (facts_.describe ? facts_.describe() : std::string("nothing")) + ") — hidden");
  }
  hide_on_main();
}

}  // namespace tv::app
