// The desktop host's windows: one GTK window per label with its web view,
// their events (moves, sizes, focus, close, file drops) and the monitors.
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

#include <algorithm>
#include <cmath>

#include "port/linux/gtk_host_impl.h"
#include "port/linux/own_wayland_windows.h"
#include "runtime/main_thread.h"

namespace tv::port {

gboolean GtkWindowHost::Impl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* self = w->impl;
  auto pos = self->owner->outer_position(w->label);
  auto size = self->owner->outer_size(w->label);
  if (pos && gtk_widget_get_mapped(w->window)) {
    const double s = self->scale(*w);
    const std::pair<int, int> at{static_cast<int>(std::lround(pos->x / s)),
                                 static_cast<int>(std::lround(pos->y / s))};
    if (!w->place_pending || w->place == at) {
      w->place = at;
      w->place_pending = false;
    }
  }
  self->report_position(*w);
  if (size && *size != w->last_size) {
    w->last_size = *size;
    self->request_shape(*w);
    self->notify(*w, {WindowEventKind::Resized, w->label, {}, *size});
    self->events->emit_to(
        w->label, HostEvents::window_event(
                      "window:resized", "{\"width\":" + std::to_string(size->width) +
                                            ",\"height\":" + std::to_string(size->height) + "}"));
  }
  return FALSE;
}

void GtkWindowHost::Impl::report_position(Window& w) {
  auto pos = owner->outer_position(w.label);
  if (!pos || *pos == w.last_position) return;
  w.last_position = *pos;
  notify(w, {WindowEventKind::Moved, w.label, *pos, {}});
  events->emit_to(w.label, HostEvents::window_event(
                               "window:moved", "{\"x\":" + std::to_string(pos->x) +
                                                   ",\"y\":" + std::to_string(pos->y) + "}"));
}

gboolean GtkWindowHost::Impl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->focused = true;
  if (w->own_id) native::OwnWaylandWindows::instance().set_focused(w->own_id, true);
  // It has the keyboard: a click elsewhere may take it again.
  if (w->layer && w->claiming_keyboard) w->impl->set_layer_keyboard(*w, true);
  w->impl->notify(*w, {WindowEventKind::Focused, w->label, {}, {}});
  w->impl->events->emit_to(w->label, HostEvents::window_event("window:focus", "null"));
  return FALSE;
}

gboolean GtkWindowHost::Impl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->focused = false;
  if (w->own_id) native::OwnWaylandWindows::instance().set_focused(w->own_id, false);
  w->impl->notify(*w, {WindowEventKind::Blurred, w->label, {}, {}});
  w->impl->events->emit_to(w->label, HostEvents::window_event("window:blur", "null"));
  return FALSE;
}

gboolean GtkWindowHost::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->impl->notify(*w, {WindowEventKind::CloseRequested, w->label, {}, {}});
  return FALSE;
}

void GtkWindowHost::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* self = w->impl;
  const std::string label = w->label;
  auto handler = w->on_event;
  auto listeners = w->listeners;
  self->forget_shape(*w);
  if (w->own_id) native::OwnWaylandWindows::instance().remove(w->own_id);
  g_signal_handlers_disconnect_by_data(w->content, w);
  self->bridge->remove_page(label);
  self->windows.erase(label);  // frees w
  const WindowEvent e{WindowEventKind::Destroyed, label, {}, {}};
  if (handler) handler(e);
  for (auto& l : listeners) l(e);
}

// Files dragged onto a window: the page hears enter/over/leave/drop with
// the paths (known once the data arrives) and the pointer position.
std::string GtkWindowHost::Impl::drop_json(const std::vector<std::string>& paths, int x, int y) {
  return file_drop_payload(paths, x, y);
}

gboolean GtkWindowHost::Impl::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                             gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->dragging_files) {
    w->drag_paths.clear();
    w->drop_pending = false;
  }
  const char* name = w->dragging_files ? "window:drag-over" : "window:drag-enter";
  w->dragging_files = true;
  w->impl->events->emit_to(w->label, HostEvents::window_event(name, drop_json({}, x, y)));
  return FALSE;
}

void GtkWindowHost::Impl::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->dragging_files) return;
  w->dragging_files = false;
  w->impl->events->emit_to(w->label, HostEvents::window_event("window:drag-leave", "null"));
}

void GtkWindowHost::Impl::emit_drop(Window& w, int x, int y) {
  w.drop_pending = false;
  std::vector<std::string> paths = std::move(w.drag_paths);
  w.drag_paths.clear();
  if (!paths.empty())
    events->emit_to(w.label, HostEvents::window_event("window:drag-drop", drop_json(paths, x, y)));
}

gboolean GtkWindowHost::Impl::on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->dragging_files = false;
  if (w->drag_paths.empty()) {
    w->drop_pending = true;  // the data is still on its way
    w->drop_x = x;
    w->drop_y = y;
  } else {
    w->impl->emit_drop(*w, x, y);
  }
  return FALSE;  // the web view finishes the drop
}

void GtkWindowHost::Impl::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint,
                                       GtkSelectionData* sel, guint, guint, gpointer data) {
  auto* w = static_cast<Window*>(data);
  gchar** uris = gtk_selection_data_get_uris(sel);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(p);
      g_free(p);
    }
  }
  g_strfreev(uris);
  w->drag_paths = std::move(paths);
  if (w->drop_pending) w->impl->emit_drop(*w, w->drop_x, w->drop_y);
}

// Only windows that can be resized are maximised; others keep their size.
Result<std::string> GtkWindowHost::Impl::toggle_maximize(const std::string& label) {
  Window* w = find(label);
  if (!w) return err("no window " + label);
  if (!w->resizable) return std::string("null");
  GtkWindow* win = GTK_WINDOW(w->window);
  if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    gtk_window_maximize(win);
  }
  return std::string("null");
}

MonitorInfo GtkWindowHost::Impl::monitor_info(GdkMonitor* m) const {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int s = gdk_monitor_get_scale_factor(m);
  MonitorInfo info;
  const char* model = gdk_monitor_get_model(m);
  info.name = model ? model : "";
  info.position = {r.x * s, r.y * s};
  info.size = {r.width * s, r.height * s};
  info.scale_factor = s;
  return info;
}

// GDK lists only the monitors that have an output; the X server may hold
// more (monitors set up by hand, such as one wide screen split in two). When
// it does, its list is the one that counts, at GDK's scale. RandR speaks in
// device pixels already.
std::optional<std::vector<MonitorInfo>> GtkWindowHost::Impl::server_monitors() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      !(major > 1 || (major == 1 && minor >= 5))) {
    return std::nullopt;
  }
  int n = 0;
  XRRMonitorInfo* list = XRRGetMonitors(x, DefaultRootWindow(x), True, &n);
  const int known = gdk_display_get_n_monitors(d);
  if (!list || n <= known) {
    if (list) XRRFreeMonitors(list);
    return std::nullopt;
  }
  GdkMonitor* first = known > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
  const double s = first ? gdk_monitor_get_scale_factor(first) : 1.0;
  std::vector<MonitorInfo> out;
  for (int i = 0; i < n; ++i) {
    MonitorInfo info;
    if (char* name = list[i].name ? XGetAtomName(x, list[i].name) : nullptr) {
      info.name = name;
      XFree(name);
    }
    info.position = {list[i].x, list[i].y};
    info.size = {list[i].width, list[i].height};
    info.scale_factor = s;
    out.push_back(std::move(info));
  }
  XRRFreeMonitors(list);
  return out;
}

gboolean GtkWindowHost::Impl::on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Impl* self = w->impl;
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&Impl::on_first_map),
                                       data);
  if (!self->first_window_mapped) {
    self->first_window_mapped = true;
    if (self->deferred_source) g_source_remove(self->deferred_source);
    // After the map has been drawn: the waiting pages load on an idle turn.
    self->deferred_source = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) -> gboolean {
          static_cast<Impl*>(p)->load_deferred_pages();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
  return FALSE;
}

void GtkWindowHost::Impl::defer_page(const std::string& label, const std::string& url) {
  deferred_loads.emplace_back(label, url);
  // Should the shown window never reach the screen, the pages load anyway.
  if (!deferred_source) {
    deferred_source = g_timeout_add(
        3000,
        [](gpointer p) -> gboolean {
          static_cast<Impl*>(p)->load_deferred_pages();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void GtkWindowHost::Impl::load_deferred_pages() {
  deferred_source = 0;
  first_window_mapped = true;
  auto waiting = std::move(deferred_loads);
  deferred_loads.clear();
  for (const auto& [label, url] : waiting) {
    if (Window* w = find(label)) load_page(*w, url);
  }
}

Status GtkWindowHost::create_window(const WindowSpec& spec) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (impl_->find(spec.label)) return err("a window " + spec.label + " exists already");
  auto w = std::make_unique<Impl::Window>();
  w->label = spec.label;
  w->impl = impl_.get();
  w->resizable = spec.resizable;
  w->transparent = spec.transparent;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  // A window without decorations kept off the taskbar is an overlay: on
  // Wayland a layer surface; the others are ordinary toplevels.
  if (impl_->wayland) {
    w->own_id = native::OwnWaylandWindows::instance().add(spec.title);
    w->layer = !spec.decorations && spec.skip_taskbar;
    if (w->layer) impl_->make_layer_surface(*w, spec);
  }
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(std::lround(spec.size.width)),
                              static_cast<int>(std::lround(spec.size.height)));
  gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
  if (!spec.resizable) {
    gtk_widget_set_size_request(win, static_cast<int>(std::lround(spec.size.width)),
                                static_cast<int>(std::lround(spec.size.height)));
  }
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_size->width));
    hints.min_height = static_cast<int>(std::lround(spec.min_size->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), spec.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus && spec.focusable);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  impl_->make_page_view(*w, spec);
  if (spec.file_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), w.get());
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), w.get());
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), w.get());
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  impl_->watch_shape(*w);
  if (spec.transparent) {
    // A hidden page draws nothing to look at: its shape is taken once shown.
    g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       auto* shown = static_cast<Impl::Window*>(data);
                       shown->impl->request_shape(*shown);
                       return FALSE;
                     }),
                     w.get());
  }
  g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());

  impl_->bridge->add_page(spec.label, spec.label);
  Impl::Window* raw = w.get();
  impl_->windows[spec.label] = std::move(w);

  gtk_widget_show(GTK_WIDGET(raw->view));
  // Hidden windows exist on the display too, unmapped, so they can be found.
  gtk_widget_realize(win);
  if (spec.visible) {
    impl_->shown_window_pending = true;
    g_signal_connect(win, "map-event", G_CALLBACK(&Impl::on_first_map), raw);
    gtk_widget_show(win);
    // The map goes out now, not after the windows built next: a shown
    // window reaches the screen first and its page paints into it.
    gdk_display_flush(gtk_widget_get_display(win));
    impl_->load_page(*raw, spec.url);
  } else if (impl_->first_window_mapped || !impl_->shown_window_pending) {
    impl_->load_page(*raw, spec.url);
  } else {
    // A hidden window's page waits until a shown window is on the screen,
    // so the first window a user sees is not slowed by pages nobody sees.
    impl_->defer_page(spec.label, spec.url);
  }
  return {};
}

bool GtkWindowHost::has_window(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  return impl_->find(label);
}

std::vector<std::string> GtkWindowHost::window_labels() const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

#define TV_WINDOW_OR_FAIL(label)        \
  Impl::Window* w = impl_->find(label); \
  if (!w) return err("no window " + (label));

void GtkWindowHost::Impl::move_to(Window& w, int x, int y) {
  if (w.layer) return move_layer(w, x, y);
  w.place = std::pair<int, int>{x, y};
  w.place_pending = true;
  gtk_window_move(GTK_WINDOW(w.window), x, y);
}

void GtkWindowHost::Impl::restore_place(Window& w) {
  // A layer surface keeps its output and margins while hidden.
  if (w.layer || gtk_widget_get_visible(w.window) || !w.place) return;
  // Asked for while unmapped, the place reaches the window manager as the
  // user's own, which it keeps.
  gtk_window_move(GTK_WINDOW(w.window), w.place->first, w.place->second);
  // GTK sends a hidden window's new place only once the window manager
  // has answered its last request. A window hidden before that answer came
  // (shown at creation and hidden at once, as the button is on a first
  // start until the onboarding ends) would be mapped where the manager
  // first put it: the X window itself is moved now, while no manager
  // holds it, so the map finds it in its place.
  if (GdkWindow* gw = gtk_widget_get_window(w.window))
    gdk_window_move(gw, w.place->first, w.place->second);
  w.place_pending = true;
}

Status GtkWindowHost::show(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  impl_->restore_place(*w);
  gtk_widget_show(w->window);
  return {};
}

Status GtkWindowHost::hide(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkWindowHost::set_focus(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  impl_->restore_place(*w);
  if (w->layer) {
    gtk_widget_show(w->window);
    if (!impl_->claim_keyboard(*w)) return {};
    // The compositor hands the keyboard over once the surface has committed
    // its new mode, a frame later. Callers ask at once who has it, as after
    // an activation on X11, which waits for the window manager as long.
    const std::string kept = label;
    const gint64 until = g_get_monotonic_time() + 250 * 1000;
    while (g_get_monotonic_time() < until) {
      Impl::Window* now = impl_->find(kept);  // the loop may have closed it
      if (!now || now->focused) break;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return {};
  }
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

Status GtkWindowHost::close(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  gtk_widget_destroy(w->window);
  return {};
}

Status GtkWindowHost::set_title(const std::string& label, const std::string& title) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  if (w->own_id) native::OwnWaylandWindows::instance().set_title(w->own_id, title);
  return {};
}

Result<std::string> GtkWindowHost::title(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
  return std::string(t ? t : "");
}

Status GtkWindowHost::set_size(const std::string& label, LogicalSize size) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  if (!w->resizable || w->layer) gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Status GtkWindowHost::set_position(const std::string& label, PhysicalPosition p) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  double s = impl_->scale(*w);
  // On Wayland each output has a scale of its own: a physical point is
  // its output's logical rectangle times that scale.
  if (impl_->wayland) {
    GdkDisplay* d = gtk_widget_get_display(w->window);
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int ms = gdk_monitor_get_scale_factor(m);
      if (p.x >= r.x * ms && p.x < (r.x + r.width) * ms && p.y >= r.y * ms &&
          p.y < (r.y + r.height) * ms) {
        s = ms;
        break;
      }
    }
  }
  impl_->move_to(*w, static_cast<int>(std::lround(p.x / s)),
                 static_cast<int>(std::lround(p.y / s)));
  return {};
}

// GDK's coordinates are already logical: the window manager is told them as
// they are.
Status GtkWindowHost::set_logical_position(const std::string& label, LogicalPosition p) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  impl_->move_to(*w, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  return {};
}

Result<PhysicalPosition> GtkWindowHost::outer_position(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  if (w->layer) {
    const double s = impl_->scale(*w);
    std::pair<int, int> at{0, 0};
    if (w->place) {
      at = *w->place;
    } else if (GdkMonitor* m = impl_->layer_monitor(*w)) {
      // Not placed yet: centred on its output.
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
      at = {r.x + (r.width - width) / 2, r.y + (r.height - height) / 2};
    }
    return PhysicalPosition{static_cast<int>(std::lround(at.first * s)),
                            static_cast<int>(std::lround(at.second * s))};
  }
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) return err("the window has no position yet");
  GdkRectangle r;
  gdk_window_get_frame_extents(gw, &r);
  const double s = impl_->scale(*w);
  return PhysicalPosition{static_cast<int>(r.x * s), static_cast<int>(r.y * s)};
}

Result<PhysicalSize> GtkWindowHost::outer_size(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const double s = impl_->scale(*w);
  return PhysicalSize{static_cast<int>(width * s), static_cast<int>(height * s)};
}

Result<double> GtkWindowHost::scale_factor(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  return impl_->scale(*w);
}

bool GtkWindowHost::is_visible(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkWindowHost::is_focused(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  return w && w->focused;
}

Status GtkWindowHost::set_always_on_top(const std::string& label, bool on) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  if (w->layer) {
    gtk_layer_set_layer(GTK_WINDOW(w->window),
                        on ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP);
    return {};
  }
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
  return {};
}

Status GtkWindowHost::set_focusable(const std::string& label, bool on) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  if (w->layer) {
    impl_->set_layer_keyboard(*w, on);
    return {};
  }
  gtk_window_set_accept_focus(GTK_WINDOW(w->window), on);
  // Nor does it take the focus when it is shown again.
  gtk_window_set_focus_on_map(GTK_WINDOW(w->window), on);
  // The window manager must have the new input hint before anyone asks it to
  // activate the window, and such a request may come at once over another
  // display connection: a manager still reading the old hint refuses it.
  gdk_display_sync(gtk_widget_get_display(w->window));
  return {};
}

Status GtkWindowHost::set_skip_taskbar(const std::string& label, bool on) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), on);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(w->window), on);
  return {};
}

// A raise of the X window restacks it within its layer; the window manager
// keeps keep-above windows over the normal ones and does not activate it.
Status GtkWindowHost::raise(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  if (GdkWindow* gw = gtk_widget_get_window(w->window)) gdk_window_raise(gw);
  return {};
}

Status GtkWindowHost::start_dragging(const std::string& label) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  TV_WINDOW_OR_FAIL(label);
  // No compositor moves a layer surface with the pointer; its page moves
  // it by its place instead.
  if (w->layer) return err("a layer surface is not dragged by the compositor");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Where the user drops it is its place from now on.
  w->place_pending = false;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
  return {};
}

void GtkWindowHost::set_window_event_handler(const std::string& label,
                                             std::function<void(const WindowEvent&)> handler) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (Impl::Window* w = impl_->find(label)) w->on_event = std::move(handler);
}

void GtkWindowHost::add_window_event_listener(const std::string& label,
                                              std::function<void(const WindowEvent&)> listener) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (Impl::Window* w = impl_->find(label)) w->listeners.push_back(std::move(listener));
}

std::optional<MonitorInfo> GtkWindowHost::current_monitor(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  if (w->layer) {
    GdkMonitor* m = impl_->layer_monitor(*w);
    if (!m) return std::nullopt;
    return impl_->monitor_info(m);
  }
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) return std::nullopt;
  if (auto more = impl_->server_monitors()) {
    // The monitor the window overlaps most, else the one nearest to it.
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    const double s = impl_->scale(*w);
    const long x0 = std::lround(r.x * s), y0 = std::lround(r.y * s);
    const long x1 = x0 + std::lround(r.width * s), y1 = y0 + std::lround(r.height * s);
    const MonitorInfo* best = nullptr;
    long best_area = -1;
    double best_distance = 0;
    for (const auto& m : *more) {
      const long mx1 = m.position.x + m.size.width, my1 = m.position.y + m.size.height;
      const long w_ = std::max(0L, std::min(x1, mx1) - std::max<long>(x0, m.position.x));
      const long h_ = std::max(0L, std::min(y1, my1) - std::max<long>(y0, m.position.y));
      const double dx = (x0 + x1) / 2.0 - (m.position.x + mx1) / 2.0;
      const double dy = (y0 + y1) / 2.0 - (m.position.y + my1) / 2.0;
      const double distance = dx * dx + dy * dy;
      if (w_ * h_ > best_area || (w_ * h_ == 0 && best_area == 0 && distance < best_distance)) {
        best = &m;
        best_area = w_ * h_;
        best_distance = distance;
      }
    }
    if (best) return *best;
  }
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
  if (!m) return std::nullopt;
  return impl_->monitor_info(m);
}

std::optional<MonitorInfo> GtkWindowHost::primary_monitor() const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return impl_->monitor_info(m);
}

std::vector<MonitorInfo> GtkWindowHost::monitors() const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (auto more = impl_->server_monitors()) return std::move(*more);
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    out.push_back(impl_->monitor_info(gdk_display_get_monitor(d, i)));
  }
  return out;
}

std::optional<PhysicalPosition> GtkWindowHost::cursor_position() const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const double s = primary_monitor() ? primary_monitor()->scale_factor : 1.0;
  return PhysicalPosition{static_cast<int>(x * s), static_cast<int>(y * s)};
}

}  // namespace tv::port
