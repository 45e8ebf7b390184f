// The overlay windows on a Wayland compositor that offers the layer shell
// (wlroots compositors, KDE Plasma). A native Wayland window cannot place
// itself nor stay above the others; a layer surface can: it is anchored at
// the top-left corner of an output, offset by its margins, and lies on the
// top layer (the overlay layer while it is kept above everything); one
// never placed is centred on its output. So the
// positions the placement rules compute in the whole layout's logical
// pixels become an output and two margins here.
#include <gtk-layer-shell.h>

#include <cmath>

#include "port/linux/gtk_host_impl.h"

namespace tv::port {

void GtkWindowHost::Impl::make_layer_surface(Window& w, const WindowSpec& spec) {
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_layer_init_for_window(win);
  gtk_layer_set_namespace(win, ("talvoruna-" + spec.label).c_str());
  gtk_layer_set_layer(win, spec.always_on_top ? GTK_LAYER_SHELL_LAYER_OVERLAY
                                              : GTK_LAYER_SHELL_LAYER_TOP);
  // Not anchored until it is first placed: the compositor centres it on
  // its output then, as a window manager puts a new window.
  // Offsets count from the output's edge, not from the space panels leave.
  gtk_layer_set_exclusive_zone(win, -1);
  set_layer_keyboard(w, spec.focusable);
  // A layer surface takes the size its content asks for.
  gtk_widget_set_size_request(w.window, std::max(1, static_cast<int>(std::lround(spec.size.width))),
                              std::max(1, static_cast<int>(std::lround(spec.size.height))));
}

GdkMonitor* GtkWindowHost::Impl::layer_monitor(const Window& w) const {
  GdkDisplay* d = gtk_widget_get_display(w.window);
  if (w.place) return gdk_display_get_monitor_at_point(d, w.place->first, w.place->second);
  if (GdkMonitor* m = gtk_layer_get_monitor(GTK_WINDOW(w.window))) return m;
  if (GdkWindow* gw = gtk_widget_get_window(w.window))
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw)) return m;
  return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

void GtkWindowHost::Impl::move_layer(Window& w, int x, int y) {
  w.place = std::pair<int, int>{x, y};
  w.place_pending = false;
  // The output under the point, else the nearest one.
  GdkMonitor* m = layer_monitor(w);
  if (!m) return;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  GtkWindow* win = GTK_WINDOW(w.window);
  if (gtk_layer_get_monitor(win) != m) gtk_layer_set_monitor(win, m);
  gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_LEFT, x - r.x);
  gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_TOP, y - r.y);
  // A new margin is no new size: GTK sends no configure event for it.
  report_position(w);
}

void GtkWindowHost::Impl::set_layer_keyboard(Window& w, bool focusable) {
  w.claiming_keyboard = false;
  gtk_layer_set_keyboard_mode(GTK_WINDOW(w.window), focusable
                                                        ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                        : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

bool GtkWindowHost::Impl::claim_keyboard(Window& w) {
  if (gtk_layer_get_keyboard_mode(GTK_WINDOW(w.window)) == GTK_LAYER_SHELL_KEYBOARD_MODE_NONE)
    return false;
  if (w.focused) return false;
  w.claiming_keyboard = true;
  gtk_layer_set_keyboard_mode(GTK_WINDOW(w.window), GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  return true;
}

}  // namespace tv::port
