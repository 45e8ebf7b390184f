/*
 * Builds the shell's windows over the host's roles, ties them together with callbacks and passes
 * page commands, tray clicks and update prompts on to them. The subsystem makes the windows when
 * they are first asked for while a host is there, and its methods reach them through windows(),
 * which answers null without a host. Commands still succeed then and leave the windows alone. The
 * host is asked for anew at each call, so a different host gets windows of its own.
 */
#include "windows/shell_windows.h"

#include "shell/shell_events.h"

#include <nlohmann/json.hpp>

#include "bridge/command_args.h"
#include "runtime/required.h"

namespace tv::app {

namespace {
// Foreground facts have no default, so leaving them out ends the construction with an exception
// here rather than with a read of an empty optional.
ForegroundFacts required_foreground(const std::optional<ForegroundFacts>& facts) {
  if (!facts) throw MissingPart("the foreground facts");
  return *facts;
}
}  // namespace

// Members are made in the order the header declares them, so timers_ is ready before the windows
// that take it. The lambdas capture this and reach dock_ and dashboards_ when they run, so the
// object must stay at its address; the subsystem holds it by unique_ptr.
ShellWindows::ShellWindows(Host host, ShellWindowsHooks hooks)
    : host_(host),
      timers_(required(hooks.timers, "the shell timers")),
      dock_({host.windows, host.layout, host.events, host.pages, host.main}, timers_,
            hooks.call_mode),
      dashboards_(
          {host.windows, host.events, host.pages, host.main},
          DashboardHooks{hooks.call_mode, hooks.notify, [this] { dock_.attach_to_dashboard(); },
                         [this] { dock_.settle_island_dock(); }, hooks.on_welcome_event}),
      popover_({host.windows, host.layout, host.events, host.monitors, host.pages, host.main},
               timers_, required_foreground(hooks.foreground)),
      float_menu_({host.windows, host.menus, host.main},
                  FloatMenuActions{[this] { dashboards_.open_dashboard(); },
                                   hooks.check_for_updates, hooks.quit, hooks.try_notify}),
      tour_({host.windows, host.layout, host.monitors, host.pages, host.main}, timers_),
      preview_({host.windows, host.layout, host.pages, host.main}, timers_) {}

// The handler captures this, so the object has to live as long as the tray may call it.
Status ShellWindows::install_tray_clicks(const std::string& tray_id) {
  return host_.tray.set_tray_click_handler(
      tray_id, [this](const port::TrayClick& c) { popover_.on_tray_click(c); });
}

// Events with another name, such as the button's plain click, have no effect here.
void ShellWindows::on_page_event(std::string_view event) {
  if (event == kFloatIconRightClickedEvent.name) float_menu_.show_float_menu();
}

ShellWindowsSubsystem::ShellWindowsSubsystem(HostGetter host, ShellWindowsHooks hooks)
    : host_(std::move(host)), hooks_(std::move(hooks)) {}

ShellWindows* ShellWindowsSubsystem::windows() {
  // Asked before the lock is taken, so the getter never runs with mu_ held.
  std::optional<ShellWindows::Host> host = host_();
  std::lock_guard lock(mu_);
  // Windows built earlier are kept, not destroyed, while the getter gives no host; they are handed
  // out again if the same host returns.
  if (!host) return nullptr;
  // The address of the windows role tells one host from another. The same address keeps the
  // windows and their state; a different one replaces them, so callers should ask again and not
  // store the pointer.
  if (&host->windows != built_for_) {
    windows_ = std::make_unique<ShellWindows>(*host, hooks_);
    // Set only once the constructor has succeeded: if it throws for a missing hook, the next call
    // tries to build again.
    built_for_ = &host->windows;
  }
  return windows_.get();
}

void ShellWindowsSubsystem::offer_update_restart(const std::string& version) {
  if (auto* w = windows()) w->float_menu().offer_update_restart(version);
}

void ShellWindowsSubsystem::answer_update_check(std::string_view title, std::string_view body) {
  // Returns here so that the user gets one answer, not two. The notification is for the time
  // without windows, and with no notify hook either the answer is dropped.
  if (auto* w = windows()) return w->float_menu().answer_update_check(title, body);
  if (hooks_.notify) hooks_.notify(title, body);
}

void ShellWindowsSubsystem::start() {
  // Also builds the windows if the host is ready. A refusal by the tray is dropped and does not
  // stop the start.
  if (auto* w = windows()) (void)w->install_tray_clicks();
}

namespace {

using bridge::AppArg;
using bridge::CallContext;
using bridge::Runs;
using json::Json;

struct HidePopoverArgs {
  AppArg app;
  TV_COMMAND_ARGS(HidePopoverArgs, TV_ARG(app, "app"));
};
struct ResizePopoverArgs {
  AppArg app;
  double height = 0;
  TV_COMMAND_ARGS(ResizePopoverArgs, TV_ARG(app, "app"), TV_ARG(height, "height"));
};
struct StartTourArgs {
  AppArg app;
  TV_COMMAND_ARGS(StartTourArgs, TV_ARG(app, "app"));
};
struct PlaceTourArgs {
  AppArg app;
  double height = 0;
  TV_COMMAND_ARGS(PlaceTourArgs, TV_ARG(app, "app"), TV_ARG(height, "height"));
};
struct CloseTourArgs {
  AppArg app;
  bool finished = false;
  TV_COMMAND_ARGS(CloseTourArgs, TV_ARG(app, "app"), TV_ARG(finished, "finished"));
};

}  // namespace

std::vector<bridge::EventDeclaration> ShellWindowsSubsystem::events() const {
  using bridge::declaration_of;
  return {
      declaration_of(kIslandDockEvent),
      declaration_of(kIslandDockSettledEvent),
      declaration_of(kIslandFocusAskEvent),
      declaration_of(kPopoverShownEvent),
      declaration_of(kDashboardNavigateEvent),
      declaration_of(kTourRestartEvent),
      declaration_of(kTourStepEvent),
      declaration_of(kDictationPreviewEvent),
      declaration_of(kFloatIconRightClickedEvent),
      declaration_of(kDockLayoutEvent),
  };
}

// The handlers run on the main thread because the windows they call may be used only there. They
// capture this, so the subsystem must outlive their use.
void ShellWindowsSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<HidePopoverArgs>("hide_popover", Runs::Main,
                            [this](const HidePopoverArgs&, CallContext&) -> Status {
                              if (auto* w = windows()) w->popover().hide_popover_window();
                              return {};
                            });
  sink.add<ResizePopoverArgs>("resize_popover", Runs::Main,
                              [this](const ResizePopoverArgs& a, CallContext&) -> Status {
                                if (auto* w = windows())
                                  w->popover().resize_popover_window(a.height);
                                return {};
                              });
  sink.add<StartTourArgs>("start_tour", Runs::Main,
                          [this](const StartTourArgs&, CallContext&) -> Status {
                            if (auto* w = windows()) w->tour().start_tour_window();
                            return {};
                          });
  sink.add<PlaceTourArgs>(
      "place_tour", Runs::Main,
      [this](const PlaceTourArgs& a, CallContext&) -> Result<std::pair<TourSide, double>> {
        // The answer without windows: the left side and half the height, so a height of 50 gives
        // "left" and 25.
        TourPlacement p{"left", a.height / 2};
        if (auto* w = windows()) p = w->tour().place_tour_window(a.height);
        // Any side other than "right" turns into Left, so a further side would need its own case
        // here.
        return std::pair{p.side == "right" ? TourSide::Right : TourSide::Left, p.arrow_offset};
      });
  sink.add<CloseTourArgs>("close_tour", Runs::Main,
                          [this](const CloseTourArgs& a, CallContext&) -> Status {
                            if (auto* w = windows()) w->tour().close_tour_window(a.finished);
                            return {};
                          });
}

}  // namespace tv::app
