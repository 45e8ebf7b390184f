/*
 * Puts a tray icon on the session bus and keeps track of whether a panel displays it. start()
 * exports the object, then asks for a bus name and watches for the watcher; once both are there,
 * try_register() announces the item and ask_host() checks for a panel. Every outcome ends in
 * set_shown(), which tells the owner about changes. Clicks and property reads come in through
 * on_method() and on_get(). The callbacks hold a raw pointer to Impl, so the destructor has to
 * stop them and cancel calls in flight before Impl goes.
 */
#include "port/linux/status_notifier_item.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

namespace tv::port {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// try_register() gives the watcher a bus name without a path, so panels look for the item at this
// conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// The program's icon in the desktop's icon theme: hosts that find it there
// draw it at their own size; the others draw the pixmap.
constexpr const char* kIconName = "talvoruna";

// GDBus checks incoming calls against this description before they reach the handlers. A property
// added here also needs a branch in property(), and a method needs handling in on_method().
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// With no children to infer it from, the element type has to be given.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Moves alpha from the end of each pixel to the front: bytes 10 20 30 FF become FF 10 20 30.
// Working byte by byte gives the same order on little-endian and big-endian machines.
std::string argb32_network_order(const RawIcon& icon) {
  const std::size_t pixels = std::size_t(icon.width) * icon.height;
  // A 16 by 16 icon needs 1024 bytes. With fewer, or with no pixels, the result is empty and
  // IconPixmap is served as an empty list, leaving the panel with the icon name.
  if (pixels == 0 || icon.rgba.size() < pixels * 4) return {};
  std::string out(pixels * 4, '\0');
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = icon.rgba.data() + i * 4;
    out[i * 4 + 0] = static_cast<char>(p[3]);
    out[i * 4 + 1] = static_cast<char>(p[0]);
    out[i * 4 + 2] = static_cast<char>(p[1]);
    out[i * 4 + 3] = static_cast<char>(p[2]);
  }
  return out;
}

// Allocated on the heap and handed on by unique_ptr, so its address stays the same when start()
// moves it into the item after giving it to GDBus.
struct StatusNotifierItem::Impl {
  StatusNotifierOptions options;
  std::string pixels;  // ARGB32, network order
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::string name;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  guint host_signal_id = 0;
  bool name_owned = false;
  bool watcher_present = false;
  bool shown = false;
  // Lets a first "not shown" through, although shown already starts out false.
  bool told = false;  // on_shown has been called at least once
  // Cancelled whenever the watcher changes, so a late answer from the
  // previous one cannot mark the item shown.
  GCancellable* pending = nullptr;

  void set_shown(bool on) {
    if (told && shown == on) return;
    told = true;
    shown = on;
    if (options.on_shown) options.on_shown(on);
  }

  // A cancelled GCancellable stays cancelled, so later calls need a new one. Calls in flight hold
  // their own reference to the old one, which is why it can be released here.
  void restart_pending() {
    if (pending) {
      g_cancellable_cancel(pending);
      g_object_unref(pending);
    }
    pending = g_cancellable_new();
  }

  void click(int x, int y, bool left) {
    TrayClick c;
    c.position = {x, y};
    c.left = left;
    // The copy keeps the callable alive if the handler destroys this item while it runs; nothing
    // after the call touches the item.
    auto handler = options.on_click;
    if (handler) handler(c);
  }

  // Returns a new floating value, or null for an unknown name, which on_get() turns into a D-Bus
  // error.
  GVariant* property(const char* name) const {
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(kIconName);
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "IconPixmap") {
      if (pixels.empty()) return empty_pixmaps();
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
      // Copies the pixels into the variant. The "@" in the format below inserts this finished
      // value as it is, and the builder takes over its floating reference.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(),
                                                  sizeof(char));
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(options.icon.width),
                            static_cast<gint32>(options.icon.height), bytes);
      return g_variant_builder_end(&b);
    }
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and text. The tooltip goes in as the title
      // and the text stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), options.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view m = method;
    gint32 x = 0, y = 0;
    if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate") {
      // Read before the reply, because returning a value gives up the invocation, which owns
      // params.
      g_variant_get(params, "(ii)", &x, &y);
    }
    // Answers before the click handler runs, so the panel does not wait on whatever the handler
    // does. Scroll gets its empty reply here too.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      self->click(x, y, true);
    } else if (m == "ContextMenu" || m == "SecondaryActivate") {
      self->click(x, y, false);
    }
    // Scroll: the icon has nothing to scroll through.
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer data) {
    GVariant* v = static_cast<Impl*>(data)->property(name);
    if (!v) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return v;
  }

  // The null destination broadcasts the signal to whoever listens. A floating args is consumed by
  // the call.
  void emit(const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  void try_register() {
    // The name and the watcher can turn up in either order. Both callbacks come here, and the
    // later one gets past this test.
    if (!name_owned || !watcher_present) return;
    // Drops answers still due from an earlier registration, so the newest one decides.
    restart_pending();
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, pending, &Impl::on_registered,
                           this);
  }

  static bool cancelled(GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  // Cancelling does not suppress this callback; it arrives later with a cancelled error. That has
  // to be tested before data is used, since the destructor cancels too and Impl is then gone.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;  // `data` may be gone
    }
    auto* self = static_cast<Impl*>(data);
    if (!reply) {
      g_error_free(error);
      self->set_shown(false);
      return;
    }
    g_variant_unref(reply);
    self->ask_host();
  }

  // A watcher without a panel behind it shows nothing: the fallback stays.
  void ask_host() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, pending, &Impl::on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    // Stays true if the property cannot be read or is not a boolean; an explicit false alone keeps
    // the item marked as not shown.
    bool host = true;  // a watcher that cannot tell is taken at its word
    if (reply) {
      GVariant* v = nullptr;
      g_variant_get(reply, "(v)", &v);
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(v);
      if (v) g_variant_unref(v);
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    self->set_shown(host);
  }

  // A panel may start after the item was registered and reported as not shown. Asking again lets
  // it switch to shown without a new registration.
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->watcher_present && self->name_owned) self->ask_host();
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = true;
    self->try_register();
  }

  // Without its name the item cannot be reached under the address the watcher was given.
  // Registration starts over if the name is acquired again.
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->name_owned = false;
    self->restart_pending();
    self->set_shown(false);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->try_register();
  }

  // Cancels first, so an answer still on its way cannot undo the report that follows. A new
  // watcher leads back to try_register().
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->restart_pending();
    self->set_shown(false);
  }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(
    StatusNotifierOptions options) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return err("no session bus: " + why);
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->pixels = argb32_network_order(impl->options.icon);
  impl->bus = bus;
  impl->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get, nullptr, {}};
  // Exported before the name is requested, so a panel that learns of the name finds the object
  // already there.
  impl->object_id = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(impl->node, kItemInterface), &vtable,
      impl.get(), nullptr, &error);
  // Impl has no destructor to release its raw GLib pointers, so this path lets go of the node and
  // the bus by hand.
  if (!impl->object_id) {
    std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    g_dbus_node_info_unref(impl->node);
    g_object_unref(bus);
    impl->node = nullptr;
    impl->bus = nullptr;
    return err("cannot serve the tray item: " + why);
  }
  static std::atomic<int> serial{0};
  // The counter keeps names apart within one process: with PID 4242 the first item ends in -4242-1
  // and the second in -4242-2.
  impl->name =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  impl->pending = g_cancellable_new();
  impl->host_signal_id = g_dbus_connection_signal_subscribe(
      bus, kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_host_registered, impl.get(), nullptr);
  impl->own_id = g_bus_own_name_on_connection(bus, impl->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &Impl::on_name_acquired, &Impl::on_name_lost,
                                              impl.get(), nullptr);
  impl->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::on_watcher_appeared,
                                                  &Impl::on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

// Ends the watch, the name, the signal and the object first, so none of them starts new work on
// Impl. Calls in flight are then cancelled, and their callbacks return without touching it. The
// bus is released last because the steps before it use it.
StatusNotifierItem::~StatusNotifierItem() {
  if (!impl_->bus) return;
  g_bus_unwatch_name(impl_->watch_id);
  g_bus_unown_name(impl_->own_id);
  g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->host_signal_id);
  g_dbus_connection_unregister_object(impl_->bus, impl_->object_id);
  if (impl_->pending) {
    g_cancellable_cancel(impl_->pending);
    g_object_unref(impl_->pending);
  }
  g_dbus_node_info_unref(impl_->node);
  g_object_unref(impl_->bus);
}

// The new text is stored before the signal goes out, because panels respond by reading ToolTip
// again. The signal carries no text itself, and an unchanged tooltip sends nothing.
void StatusNotifierItem::set_tooltip(const std::string& tooltip) {
  if (impl_->options.tooltip == tooltip) return;
  impl_->options.tooltip = tooltip;
  impl_->emit("NewToolTip");
}

bool StatusNotifierItem::shown() const { return impl_->shown; }

std::string StatusNotifierItem::bus_name() const { return impl_->name; }

}  // namespace tv::port
