/*
 * Registers the page commands that resize, drag, toggle and focus the overlay windows and open the
 * larger ones. Overlay commands run on the main thread and call their target directly, while the
 * openers run as tasks and carry their window work there through the runner. A request for a
 * dashboard page is first checked and turned into one text, so a bad page or call id returns an
 * error before a window is touched.
 */
#include "windows/window_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "runtime/assign_or_return.h"
#include "runtime/main_thread.h"
#include "runtime/required.h"
#include "shell/window_requests.h"

namespace tv::app {

using json::Json;

namespace {
constexpr std::array<std::string_view, 6> kDashboardPages = {"home",    "calls",   "history",
                                                             "journal", "account", "settings"};

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. The ranges are spelled out so
// the locale has no say, and a colon is refused, which leaves just one in the "calls:" text built
// from the id.
bool valid_call_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

// The id is checked for each known page but used only for "calls": "calls" with "ab_1" gives
// "calls:ab_1", "home" with "ab_1" gives "home", and "home" with "a b" is an error.
Result<std::string> dashboard_page_text(const std::string& page,
                                        const std::optional<std::string>& call) {
  bool known = false;
  for (auto p : kDashboardPages) known = known || page == p;
  if (!known) return err("unknown page: " + page);
  if (call && !valid_call_id(*call)) return err("bad call id");
  if (page == "calls" && call) return "calls:" + *call;
  return page;
}

namespace {

using bridge::AppArg;
using bridge::CallContext;
using bridge::Runs;

// Shared by resize_float_window and resize_island, which pass both numbers on unchanged.
struct SizeArgs {
  AppArg app;
  double width = 0;
  double height = 0;
  TV_COMMAND_ARGS(SizeArgs, TV_ARG(app, "app"), TV_ARG(width, "width"), TV_ARG(height, "height"));
};
struct DragArgs {
  AppArg app;
  double dx = 0;
  double dy = 0;
  TV_COMMAND_ARGS(DragArgs, TV_ARG(app, "app"), TV_ARG(dx, "dx"), TV_ARG(dy, "dy"));
};
struct ToggleIslandArgs {
  AppArg app;
  TV_COMMAND_ARGS(ToggleIslandArgs, TV_ARG(app, "app"));
};
// Shared by the commands that need no input of their own: focus_island_cmd, show_dashboard_cmd and
// show_welcome_cmd.
struct AppOnlyArgs {
  AppArg app;
  TV_COMMAND_ARGS(AppOnlyArgs, TV_ARG(app, "app"));
};
struct DashboardPageArgs {
  AppArg app;
  std::string page;
  // Optional, so a missing id differs from an empty one: the first opens the plain page, the
  // second is refused.
  std::optional<std::string> call;
  TV_COMMAND_ARGS(DashboardPageArgs, TV_ARG(app, "app"), TV_ARG(page, "page"),
                  TV_ARG(call, "call"));
};

}  // namespace

// The handlers use these pointers without a null check, so each one goes through required here
// first.
WindowCommandsSubsystem::WindowCommandsSubsystem(std::shared_ptr<OverlayWindows> overlays,
                                                 std::shared_ptr<LargerWindows> dashboards,
                                                 std::shared_ptr<MainRunner> main)
    : overlays_(required(std::move(overlays), "the overlay windows")),
      dashboards_(required(std::move(dashboards), "the larger windows")),
      main_(required(std::move(main), "the main-thread runner")) {}

void WindowCommandsSubsystem::register_commands(bridge::CommandSink& sink) {
  // Local copies let the handlers capture shared pointers instead of this, so they keep their
  // targets alive and do not depend on the subsystem's lifetime.
  auto overlays = overlays_;
  auto dashboards = dashboards_;
  auto main = main_;
  sink.add<SizeArgs>("resize_float_window", Runs::Main,
                     [overlays](const SizeArgs& a, CallContext&) -> Status {
                       overlays->resize_float_window(a.width, a.height);
                       return {};
                     });
  sink.add<DragArgs>("drag_float_window", Runs::Main,
                     [overlays](const DragArgs& a, CallContext&) -> Status {
                       overlays->drag_float_window(a.dx, a.dy);
                       return {};
                     });
  sink.add<SizeArgs>("resize_island", Runs::Main,
                     [overlays](const SizeArgs& a, CallContext&) -> Status {
                       overlays->resize_island(a.width, a.height);
                       return {};
                     });
  // Has no explicit Status return type because the result of toggle_island is handed back as the
  // command's answer.
  sink.add<ToggleIslandArgs>(
      "toggle_island_cmd", Runs::Main,
      [overlays](const ToggleIslandArgs&, CallContext&) { return overlays->toggle_island(); });
  sink.add<AppOnlyArgs>("focus_island_cmd", Runs::Main,
                        [overlays](const AppOnlyArgs&, CallContext&) -> Status {
                          overlays->focus_island();
                          return {};
                        });
  // The openers run as tasks; the windows are touched on the main thread.
  sink.add<AppOnlyArgs>("show_dashboard_cmd", Runs::Task,
                        [dashboards, main](const AppOnlyArgs&, CallContext&) -> Status {
                          // Opens the dashboard without naming a page and, unlike the other two
                          // openers, does not hide the popover.
                          main->call([&] { dashboards->open_dashboard(std::nullopt); });
                          return {};
                        });
  sink.add<DashboardPageArgs>(
      "show_dashboard_page", Runs::Task,
      [dashboards, main](const DashboardPageArgs& a, CallContext&) -> Status {
        // Checked on the task before going to the main thread, so a refused request leaves the
        // popover open.
        TV_ASSIGN_OR_RETURN(auto text, dashboard_page_text(a.page, a.call));
        // The text is a local captured by reference, so this relies on call returning only after
        // the lambda has run; a posted lambda would need its own copy.
        main->call([&] {
          dashboards->hide_popover_window();
          dashboards->open_dashboard(text);
        });
        return {};
      });
  sink.add<AppOnlyArgs>("show_welcome_cmd", Runs::Task,
                        [dashboards, main](const AppOnlyArgs&, CallContext&) -> Status {
                          main->call([&] {
                            dashboards->hide_popover_window();
                            dashboards->show_welcome_window();
                          });
                          return {};
                        });
}

}  // namespace tv::app
