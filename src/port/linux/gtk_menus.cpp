// The desktop host's pop-up menus and the window states the shell's small
// windows need (minimized, click-through). One menu is open at a time: a new
// one closes the old one, and a closed menu's items are destroyed with it,
// so nothing outside can hold an item that is gone.
#include <memory>
#include <string>

#include "build_config.h"
#include "port/linux/gtk_host_impl.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// What an item's "activate" handler knows: the host, the menu it belongs to
// and its id. Freed with the signal connection, that is with the item.
struct ItemTag {
  GtkWindowHost::Impl* impl;
  MenuHandle menu;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* tag = static_cast<ItemTag*>(data);
  GtkWindowHost::Impl* impl = tag->impl;
  if (!impl->open_menu || impl->open_menu->handle != tag->menu) return;
  // Only the first choice of a menu counts; the menu goes before the
  // handler runs, so the handler may open another one.
  if (!impl->open_menu->chosen.empty()) return;
  impl->open_menu->chosen = tag->id;
  auto handler = std::move(impl->open_menu->on_choice);
  const std::string id = tag->id;  // the tag dies with the menu
  impl->close_open_menu();
  if (handler) handler(id);
}

struct CloseTag {
  GtkWindowHost::Impl* impl;
  MenuHandle menu;
};

// GTK deactivates the menu before it activates the chosen item, so the
// menu is closed on the next idle turn, after a choice had its chance.
void on_menu_deactivate(GtkMenuShell*, gpointer data) {
  auto* tag = new CloseTag(*static_cast<CloseTag*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<CloseTag*>(p);
        if (t->impl->open_menu && t->impl->open_menu->handle == t->menu) {
          t->impl->close_open_menu();
        }
        return G_SOURCE_REMOVE;
      },
      tag, [](gpointer p) { delete static_cast<CloseTag*>(p); });
}

}  // namespace

void GtkWindowHost::Impl::close_open_menu() {
  if (!open_menu) return;
  std::unique_ptr<OpenMenu> menu = std::move(open_menu);
  gtk_widget_destroy(menu->menu);
  g_object_unref(menu->menu);
}

bool GtkWindowHost::is_minimized(const std::string& label) const {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  if (!w) return false;
  GdkWindow* gw = gtk_widget_get_window(w->window);
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

Status GtkWindowHost::set_ignore_cursor_events(const std::string& label, bool on) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  if (!w) return err("no window " + label);
  gtk_widget_realize(w->window);
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) return err("the window is not on the display");
  w->ignore_cursor = on;
  if (on) {
    // An empty input shape: every click falls through to what lies below.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, none, 0, 0);
    cairo_region_destroy(none);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
  return {};
}

Result<MenuHandle> GtkWindowHost::popup_menu(const std::string& label,
                                             const std::vector<MenuEntry>& entries,
                                             std::function<void(const std::string& id)> on_choice) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  Impl::Window* w = impl_->find(label);
  if (!w) return err("no window " + label);
  impl_->close_open_menu();

  auto open = std::make_unique<Impl::OpenMenu>();
  open->handle = ++impl_->last_menu;
  open->menu = gtk_menu_new();
  g_object_ref_sink(open->menu);
  for (const auto& e : entries) {
    GtkWidget* item =
        e.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.text.c_str());
    if (!e.separator) {
      gtk_widget_set_sensitive(item, e.enabled);
      g_signal_connect_data(
          item, "activate", G_CALLBACK(&on_item_activate),
          new ItemTag{impl_.get(), open->handle, e.id},
          [](gpointer p, GClosure*) { delete static_cast<ItemTag*>(p); }, GConnectFlags(0));
      open->items[e.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(open->menu), item);
  }
  g_signal_connect_data(
      open->menu, "deactivate", G_CALLBACK(&on_menu_deactivate),
      new CloseTag{impl_.get(), open->handle},
      [](gpointer p, GClosure*) { delete static_cast<CloseTag*>(p); }, GConnectFlags(0));
  gtk_widget_show_all(open->menu);
  gtk_menu_attach_to_widget(GTK_MENU(open->menu), w->window, nullptr);
  open->on_choice = std::move(on_choice);
  GtkWidget* menu = open->menu;
  const MenuHandle handle = open->handle;
  impl_->open_menu = std::move(open);
  // The right click reaches us from the page, after GTK's own event is
  // gone, so the menu is placed at the pointer relative to the window.
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) {
    impl_->close_open_menu();
    return err("the window is not on the display");
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int px = 0, py = 0;
  if (pointer) gdk_window_get_device_position(gw, pointer, &px, &py, nullptr);
  const GdkRectangle at{px, py, 1, 1};
  // A stand-in for the click, so the menu's pointer grab has a device and a time.
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  click->button.window = GDK_WINDOW(g_object_ref(gw));
  click->button.send_event = TRUE;
  click->button.time = gtk_get_current_event_time();
  click->button.button = 3;
  click->button.x = px;
  click->button.y = py;
  if (pointer) gdk_event_set_device(click, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         click);
  gdk_event_free(click);
  return handle;
}

// A plain dialog window of the desktop's toolkit, not modal, kept above the
// overlays (it is the answer to the user's own request) and centred on the
// screen; it closes itself when its button is pressed.
Status GtkWindowHost::show_message(const std::string& label, const std::string& title,
                                   const std::string& body) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (!impl_->find(label)) return err("no window " + label);
  if (impl_->message_window) gtk_widget_destroy(impl_->message_window);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(build::kProductName).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->message_window == gone) impl->message_window = nullptr;
                   }),
                   impl_.get());
  impl_->message_window = dialog;
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return {};
}

Status GtkWindowHost::set_menu_item_text(MenuHandle menu, const std::string& item_id,
                                         const std::string& text) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  if (!impl_->open_menu || impl_->open_menu->handle != menu) return err("the menu has closed");
  auto it = impl_->open_menu->items.find(item_id);
  if (it == impl_->open_menu->items.end()) return err("no menu item " + item_id);
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
  return {};
}

}  // namespace tv::port
