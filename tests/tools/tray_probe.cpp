// Runs the desktop window host's tray icon for the tests: creates the
// configuration's tray icon without a click handler, installs one
// afterwards, and reports on stdout:
//   "READY" once the icon is made,
//   "TRAY none|status-notifier|status-icon" each time its form changes,
//   "CLICK left|right X Y" for each click the handler gets.
// Commands on stdin: "tooltip TEXT" sets the tooltip; "quit" (or the end of
// stdin) ends the loop.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app_config.h"
#include "port/linux/gtk_window_host.h"
#include "support/probe_input.h"
#include "support/probe_start.h"

using tv::port::GtkWindowHost;

namespace {

GtkWindowHost* g_host = nullptr;

const char* form_name(GtkWindowHost::TrayForm f) {
  switch (f) {
    case GtkWindowHost::TrayForm::StatusNotifier:
      return "status-notifier";
    case GtkWindowHost::TrayForm::StatusIcon:
      return "status-icon";
    default:
      return "none";
  }
}

bool on_line(const std::string& text) {
  if (text.rfind("tooltip ", 0) == 0) {
    auto set = g_host->set_tray_tooltip("main-tray", text.substr(8));
    std::printf("TOOLTIP %s\n", set ? "set" : "refused");
  } else if (text == "quit") {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const auto host = tv::test::start_window_host(g_host);
  if (!host) return 1;
  const tv::app::AppConfig config = tv::app::app_config();
  tv::port::TraySpec spec = config.tray;
  spec.icon = config.tray_icon;
  if (auto made = g_host->create_tray(spec, nullptr); !made) {
    std::printf("FAIL tray: %s\n", made.error().c_str());
    return 1;
  }
  const bool wrong_id_refused = !g_host->set_tray_click_handler("other-tray", {});
  auto installed = g_host->set_tray_click_handler("main-tray", [](const tv::port::TrayClick& c) {
    std::printf("CLICK %s %d %d\n", c.left ? "left" : "right", c.position.x, c.position.y);
    std::fflush(stdout);
  });
  std::printf("READY%s%s\n", wrong_id_refused ? "" : " (a wrong tray id was accepted)",
              installed ? "" : " (the click handler was refused)");
  std::fflush(stdout);

  // Reports each change of the icon's form.
  static int last = -1;
  g_timeout_add(
      10,
      [](gpointer) -> gboolean {
        const auto form = g_host->tray_form();
        if (static_cast<int>(form) != last) {
          last = static_cast<int>(form);
          std::printf("TRAY %s\n", form_name(form));
          std::fflush(stdout);
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  tv::testing::read_probe_lines(on_line, [] { g_host->exit(0); });
  return g_host->run();
}
