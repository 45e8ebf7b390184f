// The two windows made when first needed: the dashboard (the main window with
// the dashboard's pages) and the onboarding window. Each exists at most once,
// found by its label; a later request shows, focuses and (for the dashboard)
// navigates the open one. The dashboard stays closed while an interview-type
// call runs: the user gets a notification instead.
//
// Threads: any; the window work is carried to the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "port/host_windows.h"
#include "port/page_host.h"
#include "port/window_events.h"
#include "runtime/main_thread.h"

namespace tv::app {

inline constexpr const char* kDashboardLabel = "dashboard";
inline constexpr const char* kWelcomeLabel = "welcome";

// The dashboard's address for a target: none, a page ("history"), or a page
// and a saved call split at the first colon ("calls:abc_1"). The parts are
// percent-encoded, so no text can add parameters of its own.
std::string dashboard_address(const std::optional<std::string>& target);

struct DashboardHooks {
  // The mode of the running call ("meeting", "interview", ...); none when no
  // call runs.
  std::function<std::optional<std::string>()> call_mode;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Installed on a newly made dashboard (the bar's dock), and run after every
  // open of it (the dock's settle task).
  std::function<void()> attach_dashboard;
  std::function<void()> settle_dock;
  // The onboarding window's event handler, installed when it is made.
  std::function<void(const port::WindowEvent&)> on_welcome_event;
};

class DashboardWindows {
 public:
  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowEvents& events;
    port::PageHost& pages;
    MainRunner& main;  // the main thread, where the host is called
  };

  // Every hook left empty does nothing.
  DashboardWindows(Host host, DashboardHooks hooks);

  // Opens the dashboard, or brings the open one forward, at `target`.
  void open_dashboard(std::optional<std::string> target = std::nullopt);
  // The same, for a page text ("calls:{}" included) the caller has checked.
  void show_dashboard_page(const std::string& page) { open_dashboard(page); }
  void show_dashboard() { open_dashboard(); }
  // Opens the onboarding window, or shows and focuses the open one.
  void show_welcome();
  // Focuses the onboarding window when it is open and visible; never opens it.
  void focus_welcome();

 private:
  void open_on_main(const std::optional<std::string>& target);
  void welcome_on_main();

  Host host_;
  DashboardHooks hooks_;
};

}  // namespace tv::app
