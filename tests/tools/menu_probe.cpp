// Runs the floating button's menu on the desktop window host for the tests:
// makes a small "float" window, opens its menu three times (each on its own
// turn of the loop), relabels the update item of the open menu, and reports
// on stdout:
//   "ATTACHED n"  the menus GTK still holds for the window,
//   "LABEL text"  the update item's text after the relabelling,
//   "REMEMBERED n" the update items the menu code still remembers,
//   "ITEM x y"    the screen point of "Open Dashboard" (to click it),
//   "DASHBOARD n" each time the dashboard action runs.
// Commands on stdin: "quit" (or the end of stdin) ends the loop.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "port/linux/gtk_window_host.h"
#include "support/probe_input.h"
#include "support/probe_start.h"
#include "windows/float_menu.h"

using tv::port::GtkWindowHost;

namespace {

GtkWindowHost* g_host = nullptr;
tv::app::FloatMenu* g_menu = nullptr;
int g_dashboards = 0;
int g_shown = 0;

GtkWidget* float_window() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string(t) == "Talvoruna Float") found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// After the relabelling (posted to this loop) has run.
gboolean report(gpointer) {
  GList* menus = gtk_menu_get_for_attach_widget(float_window());
  std::printf("ATTACHED %u\n", g_list_length(menus));
  if (menus) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menus->data));
    GtkWidget* dashboard = GTK_WIDGET(items->data);
    GtkWidget* update = GTK_WIDGET(g_list_nth_data(items, 2));
    std::printf("LABEL %s\n", gtk_menu_item_get_label(GTK_MENU_ITEM(update)));
    std::printf("REMEMBERED %zu\n", g_menu->remembered_update_items());
    GtkAllocation a;
    gtk_widget_get_allocation(dashboard, &a);
    GtkWidget* top = gtk_widget_get_toplevel(dashboard);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(dashboard, top, a.width / 2, a.height / 2, &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    std::printf("ITEM %d %d\n", ox + tx, oy + ty);
    g_list_free(items);
  }
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean open_next(gpointer) {
  g_menu->show_float_menu();
  if (++g_shown < 3) return G_SOURCE_CONTINUE;
  // The menu has been mapped by the next turn.
  g_timeout_add(
      300,
      [](gpointer) -> gboolean {
        g_menu->offer_update_restart("9.9.9");
        g_timeout_add(100, report, nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

// Until "quit".
bool on_line(const std::string& text) { return text.rfind("quit", 0) != 0; }

}  // namespace

int main() {
  const auto host = tv::test::start_window_host(g_host);
  if (!host) return 1;
  tv::port::WindowSpec spec;
  spec.label = "float";
  spec.url = "index.html?view=float";
  spec.title = "Talvoruna Float";
  spec.size = {64, 96};
  if (auto made = g_host->create_window(spec); !made) {
    std::printf("FAIL window: %s\n", made.error().c_str());
    return 1;
  }
  tv::app::FloatMenu menu({*g_host, *g_host, *g_host->main_runner()},
                          {[] {
                             std::printf("DASHBOARD %d\n", ++g_dashboards);
                             std::fflush(stdout);
                           },
                           {},
                           {}});
  g_menu = &menu;
  g_timeout_add(200, open_next, nullptr);
  tv::testing::read_probe_lines(on_line, [] { g_host->exit(0); });
  return g_host->run();
}
