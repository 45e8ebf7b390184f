/*
 * Carries each window request to the main thread and decides there whether to make a window or
 * bring the open one forward. Looking up the label and creating the window happen in the same
 * main-thread task, so two requests can't both find it missing. The hooks supply the call's mode
 * and take the notification, the dock work and the onboarding window's events.
 */
#include "windows/dashboard_windows.h"

#include "shell/shell_events.h"

#include <nlohmann/json.hpp>
#include "windows/shell_window_ops.h"

#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::app {

namespace {

// Any mode other than "meeting" and "sales" counts as an interview, unknown ones included. No
// running call does not.
bool is_interview_type(const std::optional<std::string>& mode) {
  return mode && *mode != "meeting" && *mode != "sales";
}

}  // namespace

std::string dashboard_address(const std::optional<std::string>& target) {
  std::string url = "index.html?view=dashboard";
  if (!target) return url;
  const auto colon = target->find(':');
  if (colon == std::string::npos) return url + "&page=" + text::percent_encode(*target);
  return url + "&page=" + text::percent_encode(std::string_view(*target).substr(0, colon)) +
         "&call=" + text::percent_encode(std::string_view(*target).substr(colon + 1));
}

DashboardWindows::DashboardWindows(Host host, DashboardHooks hooks)
    : host_(host), hooks_(std::move(hooks)) {}

void DashboardWindows::open_dashboard(std::optional<std::string> target) {
  // The target is moved into the task, which may run after the caller has returned. This object
  // must outlive the tasks it posts.
  host_.main.run_or_post([this, target = std::move(target)] { open_on_main(target); });
}

void DashboardWindows::show_welcome() {
  host_.main.run_or_post([this] { welcome_on_main(); });
}

void DashboardWindows::focus_welcome() {
  host_.main.run_or_post([this] {
    if (host_.windows.is_visible(kWelcomeLabel)) (void)host_.windows.set_focus(kWelcomeLabel);
  });
}

void DashboardWindows::open_on_main(const std::optional<std::string>& target) {
  // Checked before the lookup, so an interview also keeps an already open dashboard from moving.
  // Without a mode hook, no interview is assumed.
  if (is_interview_type(hooks_.call_mode ? hooks_.call_mode() : std::nullopt)) {
    append_log_line("[dashboard] not opened: an interview is running");
    if (hooks_.notify) hooks_.notify("Talvoruna", "End the interview to open the dashboard.");
    return;
  }
  if (host_.windows.has_window(kDashboardLabel)) {
    // Without a target the open dashboard stays on its current page.
    if (target) emit_to(host_.pages, kDashboardLabel, kDashboardNavigateEvent, *target);
    (void)host_.windows.show(kDashboardLabel);
    (void)host_.windows.set_focus(kDashboardLabel);
  } else {
    port::WindowSpec spec;
    spec.label = kDashboardLabel;
    // A new window gets its target through the address, so no navigate event is sent.
    spec.url = dashboard_address(target);
    spec.title = "Talvoruna";
    spec.size = {1100, 760};
    spec.min_size = port::LogicalSize{900, 650};
    if (auto st = host_.windows.create_window(spec); !st) {
      append_log_line("[dashboard] couldn't create the window: " + st.error());
      return;
    }
    if (hooks_.attach_dashboard) hooks_.attach_dashboard();
    (void)host_.windows.set_focus(kDashboardLabel);
  }
  // Reached after both a creation and a reopening, but not after a refusal or a failed creation.
  if (hooks_.settle_dock) hooks_.settle_dock();
}

void DashboardWindows::welcome_on_main() {
  if (host_.windows.has_window(kWelcomeLabel)) {
    (void)host_.windows.show(kWelcomeLabel);
    (void)host_.windows.set_focus(kWelcomeLabel);
    return;
  }
  port::WindowSpec spec;
  spec.label = kWelcomeLabel;
  spec.url = "index.html?view=welcome";
  spec.title = "Talvoruna";
  spec.size = {960, 620};
  if (!host_.windows.create_window(spec)) return;
  (void)host_.windows.set_focus(kWelcomeLabel);
  // The handler goes with the window, so it is installed again each time one is made.
  if (hooks_.on_welcome_event)
    host_.events.set_window_event_handler(kWelcomeLabel, hooks_.on_welcome_event);
}

}  // namespace tv::app
