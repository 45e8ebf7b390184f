// The desktop host's tray icon: a StatusNotifierItem while a panel shows it,
// else the XEmbed status icon; clicks carry the pointer's position.
#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

GdkPixbuf* pixbuf_from(const RawIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4)
    return nullptr;
  // The pixels are constant and live for the process: no copy, no free.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

void GtkWindowHost::Impl::tray_clicked(GtkStatusIcon* icon, bool left) {
  TrayClick c;
  c.left = left;
  GdkRectangle area{};
  GdkScreen* screen = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool placed = gtk_status_icon_get_geometry(icon, &screen, &area, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (placed) {
    // GDK's geometry is in its own (scaled) pixels; the popover places itself
    // from the icon's top-left corner in physical ones.
    GdkMonitor* m =
        screen ? gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), area.x, area.y)
               : nullptr;
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    c.position = {area.x * s, area.y * s};
  } else if (auto p = owner->cursor_position()) {
    c.position = *p;
  }
  tray_click(c);
}

void GtkWindowHost::Impl::tray_click(const TrayClick& c) {
  // A copy: the handler may replace itself.
  auto handler = on_tray_click;
  if (handler) handler(c);
}

void GtkWindowHost::Impl::show_status_icon(bool on) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (on && !tray) {
    GdkPixbuf* icon = pixbuf_from(tray_spec.icon);
    tray = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
    if (icon) g_object_unref(icon);
    gtk_status_icon_set_tooltip_text(tray, tray_spec.tooltip.c_str());
    g_signal_connect(tray, "activate", G_CALLBACK(&Impl::on_tray_activate), this);
    g_signal_connect(tray, "popup-menu", G_CALLBACK(&Impl::on_tray_menu), this);
  }
  if (tray) gtk_status_icon_set_visible(tray, on ? TRUE : FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkWindowHost::Impl::on_tray_activate(GtkStatusIcon* icon, gpointer data) {
  static_cast<Impl*>(data)->tray_clicked(icon, true);
}

void GtkWindowHost::Impl::on_tray_menu(GtkStatusIcon* icon, guint, guint, gpointer data) {
  static_cast<Impl*>(data)->tray_clicked(icon, false);
}

Status GtkWindowHost::create_tray(const TraySpec& spec,
                                  std::function<void(const TrayClick&)> on_click) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (impl_->tray_made) return err("the tray icon exists already");
  impl_->tray_made = true;
  impl_->tray_spec = spec;
  impl_->on_tray_click = std::move(on_click);
  Impl* impl = impl_.get();
  StatusNotifierOptions item;
  item.id = spec.id;
  // The icon has no title of its own; panels list the item by this name.
  item.title = spec.tooltip;
  item.tooltip = spec.tooltip;
  item.icon = spec.icon;
  item.on_click = [impl](const TrayClick& c) {
    // Panels that do not know where the item sits report (0, 0); the
    // pointer is where the user clicked then.
    TrayClick click = c;
    if (click.position == PhysicalPosition{0, 0}) {
      if (auto p = impl->owner->cursor_position()) click.position = *p;
    }
    impl->tray_click(click);
  };
  item.on_shown = [impl](bool shown) { impl->show_status_icon(!shown); };
  auto started = StatusNotifierItem::start(std::move(item));
  if (started) {
    // The status icon follows once the bus says no panel is there.
    impl_->tray_item = std::move(*started);
  } else {
    // Without a bus, the status icon on the loop's first idle turn: making
    // it (its embedding window, the icon scaled) would otherwise hold back
    // the first window.
    impl_->tray_idle = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->tray_idle = 0;
          self->show_status_icon(true);
          return G_SOURCE_REMOVE;
        },
        impl);
  }
  return {};
}

Status GtkWindowHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (!impl_->tray_made || id != impl_->tray_spec.id) return err("no tray icon " + id);
  impl_->tray_spec.tooltip = tooltip;
  if (impl_->tray_item) impl_->tray_item->set_tooltip(tooltip);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->tray) gtk_status_icon_set_tooltip_text(impl_->tray, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Status GtkWindowHost::set_tray_click_handler(const std::string& id,
                                             std::function<void(const TrayClick&)> on_click) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (!impl_->tray_made || id != impl_->tray_spec.id) return err("no tray icon " + id);
  impl_->on_tray_click = std::move(on_click);
  return {};
}

GtkWindowHost::TrayForm GtkWindowHost::tray_form() const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool icon = impl_->tray && gtk_status_icon_get_visible(impl_->tray);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const bool item = impl_->tray_item && impl_->tray_item->shown();
  // Never both: a panel that also embeds XEmbed icons would show two.
  if (item && !icon) return TrayForm::StatusNotifier;
  if (icon && !item) return TrayForm::StatusIcon;
  return TrayForm::None;
}

}  // namespace tv::port
