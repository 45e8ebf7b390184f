// Runs the window states the shell's small windows need on the desktop
// window host, for the tests: a plain window "Under" (400 x 300 at the top
// left) that reports the clicks it gets, the strip "Talvoruna Preview" above
// it (300 x 100 at 50, 50, kept on top) and a dashboard "Talvoruna" with its
// minimum size. Reports on stdout:
//   "READY" once the windows are placed,
//   "UNDER CLICKED" for each click the window below gets,
//   "THROUGH on|off" after a change of the strip's click-through,
//   "MINIMIZED yes|no" when asked.
// Commands on stdin: "through on", "through off", "minimized", "quit".
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "port/linux/gtk_window_host.h"
#include "support/probe_input.h"
#include "support/probe_start.h"

using tv::port::GtkWindowHost;

namespace {

GtkWindowHost* g_host = nullptr;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool on_line(const std::string& text) {
  if (text == "through on" || text == "through off") {
    const bool on = text == "through on";
    if (g_host->set_ignore_cursor_events("preview", on)) say(on ? "THROUGH on" : "THROUGH off");
  } else if (text == "minimized") {
    say(g_host->is_minimized("dashboard") ? "MINIMIZED yes" : "MINIMIZED no");
  } else if (text == "quit") {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  const auto host = tv::test::start_window_host(g_host);
  if (!host) return 1;

  GtkWidget* under = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(under), "Under");
  gtk_window_set_default_size(GTK_WINDOW(under), 400, 300);
  gtk_widget_add_events(under, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(under, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     say("UNDER CLICKED");
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show(under);
  gtk_window_move(GTK_WINDOW(under), 0, 0);

  tv::port::WindowSpec strip;
  strip.label = "preview";
  strip.url = "index.html?view=preview";
  strip.title = "Talvoruna Preview";
  strip.size = {300, 100};
  strip.decorations = false;
  strip.always_on_top = true;
  strip.focusable = false;
  tv::port::WindowSpec dashboard;
  dashboard.label = "dashboard";
  dashboard.url = "index.html?view=dashboard";
  dashboard.title = "Talvoruna";
  dashboard.size = {1100, 760};
  dashboard.min_size = tv::port::LogicalSize{900, 650};
  for (const auto& spec : {strip, dashboard}) {
    if (auto made = g_host->create_window(spec); !made) {
      std::printf("FAIL window: %s\n", made.error().c_str());
      return 1;
    }
  }
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        (void)g_host->set_position("preview", {50, 50});
        (void)g_host->set_position("dashboard", {500, 100});
        g_timeout_add(
            500,
            [](gpointer) -> gboolean {
              say("READY");
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  tv::testing::read_probe_lines(on_line, [] { g_host->exit(0); });
  return g_host->run();
}
