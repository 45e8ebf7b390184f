// A small GTK window with one text entry, driven by a test over stdin and
// stdout. Usage: text_entry_window TITLE
//
// Writes "ready <xid>" (0 for a Wayland window) once mapped, "focus in" when it gets the keyboard,
// and "text <hex of the entry's UTF-8>" after every change. Reads commands: "select <hex>" sets the
// entry to the text and selects all of it, "clear" empties it, "focus" presents the window.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/hex_text.h"
#include "support/process_defaults.h"

namespace {

using tv::testing::hex;
using tv::testing::unhex;

GtkWidget* g_entry = nullptr;
GtkWidget* g_window = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_changed(GtkEditable*, gpointer) {
  say("text " + hex(gtk_entry_get_text(GTK_ENTRY(g_entry))));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  say("focus in");
  return FALSE;
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(w);
  // A native Wayland window has no X id.
  say("ready " + (GDK_IS_X11_WINDOW(window) ? std::to_string(gdk_x11_window_get_xid(window))
                                            : std::string("0")));
  return FALSE;
}

gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer) {
  gchar* line = nullptr;
  gsize len = 0;
  if ((cond & (G_IO_HUP | G_IO_ERR)) && !(cond & G_IO_IN)) {
    gtk_main_quit();
    return FALSE;
  }
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string cmd(line, len);
  g_free(line);
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  if (cmd.rfind("select ", 0) == 0) {
    gtk_entry_set_text(GTK_ENTRY(g_entry), unhex(cmd.substr(7)).c_str());
    gtk_widget_grab_focus(g_entry);
    gtk_editable_select_region(GTK_EDITABLE(g_entry), 0, -1);
    say("selected");
  } else if (cmd == "clear") {
    gtk_entry_set_text(GTK_ENTRY(g_entry), "");
    gtk_widget_grab_focus(g_entry);
    gtk_editable_set_position(GTK_EDITABLE(g_entry), 0);
    say("cleared");
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  // An X11 window unless the test asks for another backend (GDK_BACKEND
  // "wayland": a native window on a Wayland compositor).
  const char* backend = std::getenv("GDK_BACKEND");
  gdk_set_allowed_backends(backend && *backend ? backend : "x11");
  gtk_init(&argc, &argv);
  const char* title = argc > 1 ? argv[1] : "Text Entry";
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 300, 60);
  g_entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(g_window), g_entry);
  g_signal_connect(g_entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(g_window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
