// The peer of the page benchmarks: the smallest WebKitGTK window there is,
// loading one static page of text, with nothing of the program around it.
// When the page's first frame with its words has been painted (the second
// animation frame), it says "painted <wall-clock ms>" on its output; then it
// stays open, idle, until its input closes, so its web process can be
// measured at rest.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>peer</title>
<style>body { font: 15px sans-serif; margin: 32px; background: #f6efe6; }</style></head>
<body><h1>History</h1>
<p>Remind me to send the quarterly numbers to the team before Friday, and book the cafe near the
station for the dinner next week.</p>
<script>
// Long enough to scroll, like a history page.
for (let i = 0; i < 200; i++) {
  const p = document.createElement("p");
  p.textContent = "Entry " + i + ": remind me to send the quarterly numbers to the team before Friday.";
  document.body.append(p);
}
requestAnimationFrame(() => requestAnimationFrame(() => { document.title = "painted " + Date.now(); }));
</script></body></html>)";

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title && std::strncmp(title, "painted ", 8) == 0) {
    std::printf("%s\n", title);
    std::fflush(stdout);
  }
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Static Page Peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  g_io_channel_unref(in);
  g_object_unref(context);
  return 0;
}
