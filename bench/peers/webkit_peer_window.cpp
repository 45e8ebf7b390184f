// The peer of the real program's start, paint and memory figures: the least
// a WebKitGTK program does to show a page. One small window with a web view
// that loads a static page holding a button, and nothing else.
// Usage: webkit_peer_window TITLE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "WebKit Peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 64, 96);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style='margin:0;background:#1e1e2e'>"
                            "<button style='width:56px;height:56px;border-radius:28px;"
                            "background:#89b4fa;border:2px solid #cdd6f4'>&#9679;</button>"
                            "</body></html>",
                            nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
