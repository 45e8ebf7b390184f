// The shell's small windows together: the dashboard and onboarding
// windows, the bar's dock into the dashboard, the tray popover, the
// floating button's menu, the tour card and the dictation strip; and the
// subsystem that registers their page commands (hide_popover,
// resize_popover, start_tour, place_tour, close_tour).
//
// Threads: as each class says; the subsystem's commands run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/subsystem.h"
#include "port/host_windows.h"
#include "port/menus.h"
#include "port/monitors.h"
#include "port/page_host.h"
#include "port/tray_host.h"
#include "port/window_events.h"
#include "port/window_layout.h"
#include "runtime/main_thread.h"
#include "shell/shell_timers.h"
#include "update/update_wiring.h"
#include "windows/dashboard_windows.h"
#include "windows/float_menu.h"
#include "windows/island_dock.h"
#include "windows/preview_strip.h"
#include "windows/tour_window.h"
#include "windows/tray_popover.h"

namespace tv::app {

struct ShellWindowsHooks {
  // The mode of the running call; none when no call runs (the default).
  std::function<std::optional<std::string>()> call_mode;
  // The update check from the menu, started as a task (default: nothing).
  std::function<void()> check_for_updates;
  // The onboarding window's event handler, installed when it is made.
  std::function<void(const port::WindowEvent&)> on_welcome_event;
  // Required: the foreground facts, and the timers delayed work runs on
  // (the program's are over its task pool).
  std::optional<ForegroundFacts> foreground;
  std::shared_ptr<ShellTimers> timers;
  // The menu's quit: the program's exit path (default: nothing).
  std::function<void()> quit = nullptr;
  // The dashboard's desktop notifications (default: none shown).
  std::function<void(std::string_view title, std::string_view body)> notify = nullptr;
  // A notification that says whether the desktop took it, for the answers
  // the user waits for (default: none can be shown).
  std::function<Status(std::string_view title, std::string_view body)> try_notify = nullptr;
};

class ShellWindows {
 public:
  // The window host's roles the shell's windows call; each window object is
  // handed the ones it uses (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::WindowLayout& layout;
    port::WindowEvents& events;
    port::Monitors& monitors;
    port::Menus& menus;
    port::TrayHost& tray;
    port::PageHost& pages;
    MainRunner& main;
  };

  ShellWindows(Host host, ShellWindowsHooks hooks);

  DashboardWindows& dashboards() { return dashboards_; }
  IslandDock& dock() { return dock_; }
  TrayPopover& popover() { return popover_; }
  FloatMenu& float_menu() { return float_menu_; }
  TourWindow& tour() { return tour_; }
  ShellPreviewStrip& preview() { return preview_; }

  // Tray clicks go to the popover (main thread).
  Status install_tray_clicks(const std::string& tray_id = "main-tray");
  // A page event the back-end hears: the floating button's right click
  // opens its menu. Main thread.
  void on_page_event(std::string_view event);

 private:
  Host host_;
  std::shared_ptr<ShellTimers> timers_;
  IslandDock dock_;
  DashboardWindows dashboards_;
  TrayPopover popover_;
  FloatMenu float_menu_;
  TourWindow tour_;
  ShellPreviewStrip preview_;
};

class ShellWindowsSubsystem final : public bridge::Subsystem, public update::UpdatePrompts {
 public:
  // The roles of the program's window host once it is built (none
  // before).
  using HostGetter = std::function<std::optional<ShellWindows::Host>()>;
  ShellWindowsSubsystem(HostGetter host, ShellWindowsHooks hooks);
  std::string_view name() const override { return "shell-windows"; }
  void register_commands(bridge::CommandSink& sink) override;
  // The dock, the popover, the dashboard, the tour and the preview strip's.
  std::vector<bridge::EventDeclaration> events() const override;
  void start() override;

  // The windows over the host; null while there is no host.
  ShellWindows* windows();

  // The float's menu shows them; with no windows yet, the update item has
  // nothing to relabel and the answer is a notification.
  void offer_update_restart(const std::string& version) override;
  void answer_update_check(std::string_view title, std::string_view body) override;

 private:
  HostGetter host_;
  ShellWindowsHooks hooks_;
  std::mutex mu_;
  // The host the windows were built over, known by its windows role.
  const port::Windows* built_for_ = nullptr;
  std::unique_ptr<ShellWindows> windows_;
};

}  // namespace tv::app
