// The desktop host's tray icon on a private session bus and X server: it
// registers as a StatusNotifierItem with a stand-in watcher, its properties
// read back, clicks the panel reports reach the host's click handler with
// their position, and without a watcher (or a panel behind it, or a bus at
// all) the XEmbed status icon is used instead.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "port/page_files.h"
#include "runtime/threads.h"
#include "support/probe_child.h"
#include "support/session_bus.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XSession;

// Three tests act as the panel's side of the StatusNotifier protocol and judge a tray program, run
// as a child process, by the lines it prints and the properties it serves. WatcherStandIn holds
// the watcher's bus name on a second thread; the test thread reaches it by posting work to that
// thread's main context or through the locked item list. The item's registration yields a bus
// name, and item_property, string_property and call_item use that name to read and click it. Tests
// wait for each printed line before the next step, since the child reacts in its own time.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A StatusNotifierWatcher on a connection of its own, served by a thread of
// its own; destroying it closes the connection, so the name goes away.
class WatcherStandIn {
 public:
  // Blocks until the name shows up on the bus or the wait gives up. Callers check ready() before
  // relying on the watcher.
  explicit WatcherStandIn(bool host_registered) : host_(host_registered) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The context and loop exist before the thread starts, because serve() uses both at once.
    thread_ = spawn_named("watcher", [this](std::stop_token) { serve(); });
    ready_ = testing::wait_for_bus_name("org.kde.StatusNotifierWatcher");
  }
  ~WatcherStandIn() {
    // The quit is posted to the context instead of called from here. A direct quit that came
    // before g_main_loop_run() would be lost, and the join below would then never return.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The join comes before the unrefs because serve() still uses the context while it cleans up.
    // After it, the connection is closed and the bus name is gone.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ready() const { return ready_; }

  // Returns a copy taken under the lock, since on_method appends from the serving thread while a
  // test polls.
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

  // A panel starts behind the watcher.
  void register_host() {
    // Runs on the serving thread, so host_ and bus_ need no lock. The flag changes before the
    // signal goes out: a client that reads IsStatusNotifierHostRegistered on hearing the signal
    // must get true. The call may return before either has happened.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<WatcherStandIn*>(data);
          self->host_ = true;
          g_dbus_connection_emit_signal(self->bus_, nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher",
                                        "StatusNotifierHostRegistered", nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  void serve() {
    // GDBus delivers an object's calls to the context that is the thread's default when the object
    // is registered. Without this push they would go to the global default context, which this
    // loop does not run.
    g_main_context_push_thread_default(context_);
    // A private connection, not the shared one from g_bus_get_sync(), so that closing it takes
    // only the watcher off the bus. The message bus flag makes it say hello and get a unique name,
    // which owning a name requires.
    bus_ = g_dbus_connection_new_for_address_sync(
        testing::session_bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // There is no setter because every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable = {
        &WatcherStandIn::on_method, &WatcherStandIn::on_get, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the object behind it.
    const guint object = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    const guint owned = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                                     G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                     nullptr, nullptr);
    // Runs until the destructor's quit; the steps after it undo the setup in reverse order, on the
    // same thread.
    g_main_loop_run(loop_);
    g_bus_unown_name(owned);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  // Both register methods land here. Only an item is recorded and announced; a host registration
  // just gets the empty reply.
  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item may register with an object path instead of a bus name. For "/StatusNotifierItem"
      // sent by ":1.7" the list gets ":1.7"; a plain name is kept as given.
      std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(name);
      }
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", name.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // GDBus asks only for properties declared in the XML, so after the two named checks what remains
  // is the item list. host_ is read without the lock because this runs on the thread that
  // register_host() posts to.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    const std::string_view p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& i : self->items_) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;  // the serving thread's
  bool host_;                       // the serving thread's
  // Guards items_ alone.
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  bool ready_ = false;
  std::jthread thread_;
};

// The tray probe on a private X server, talking to the test's bus (or to
// none when `bus` is false).
class Probe : public testing::ProbeChild {
 public:
  explicit Probe(const XSession& x, bool bus = true) : ProbeChild("tray_probe", env(x, bus)) {}

 private:
  static std::vector<std::string> env(const XSession& x, bool bus) {
    std::vector<std::string> env;
    for (const auto& v : x.env()) {
      // With a bus, an address already in the environment is dropped so that the one appended
      // below is the only entry of that name.
      if (!bus || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.push_back(v);
    }
    if (bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + testing::session_bus_address());
    return env;
  }
};

// One property of the item, read over the bus.
GVariant* item_property(const std::string& service, const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  // Null comes back for an unknown service or property, an error, or no answer within 5 seconds.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacking the variant takes a new reference, so the value outlives the reply. The caller must
  // unref it.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Strings come back bare, other types in GVariant text form: a boolean reads as "false". Type
// annotations are on, so an empty pixmap array prints as "@a(iiay) []". A missing value becomes
// "<no reply>", which shows up in the failed comparison.
std::string string_property(const std::string& service, const char* name) {
  GVariant* v = item_property(service, name);
  if (!v) return "<no reply>";
  std::string s;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
    s = g_variant_get_string(v, nullptr);
  } else {
    gchar* printed = g_variant_print(v, TRUE);
    s = printed;
    g_free(printed);
  }
  g_variant_unref(v);
  return s;
}

// The panel reports a click the way `gdbus call` does it.
int call_item(const std::string& service, const std::string& method, int x, int y) {
  // The "--" ends the options, so a negative coordinate would not be taken for one. The result is
  // 0 only if the call succeeded.
  ChildProcess gdbus({"gdbus", "call", "--session", "--dest", service, "--object-path",
                      "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem." + method,
                      "--", std::to_string(x), std::to_string(y)},
                     {}, true);
  return gdbus.wait_exit();
}

TEST(TrayStatusNotifier, RegistersWithTheWatcherAndDeliversClicksWithTheirPosition) {
  testing::session_bus_address();
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  // No watcher yet: the status icon stands in.
  Probe probe(x);
  ASSERT_TRUE(probe.expect("READY")) << probe.seen();
  ASSERT_TRUE(probe.expect("TRAY status-icon")) << probe.seen();

  // Kept outside the block, because the last check compares the name registered with the second
  // watcher to this one.
  std::string service;
  {
    // The closing brace of this block destroys the watcher, and that is how the test takes it off
    // the bus.
    WatcherStandIn watcher(true);
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(probe.expect("TRAY status-notifier")) << probe.seen();
    ASSERT_EQ(watcher.items().size(), 1u);
    service = watcher.items()[0];
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

    EXPECT_EQ(string_property(service, "Id"), "main-tray");
    EXPECT_EQ(string_property(service, "Title"), "Talvoruna");
    EXPECT_EQ(string_property(service, "Status"), "Active");
    EXPECT_EQ(string_property(service, "IconName"), "talvoruna");
    EXPECT_EQ(string_property(service, "ItemIsMenu"), "false");
    EXPECT_EQ(string_property(service, "ToolTip"), "('', @a(iiay) [], 'Talvoruna', '')");

    // One 32 x 32 pixmap, each pixel A R G B.
    GVariant* pixmaps = item_property(service, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands over the byte array as one variant, with a reference of its own to release.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    gsize n = 0;
    // The pointer leads into the variant's own memory and is valid only until the unref below.
    const auto* argb = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
    const port::RawIcon icon = port::embedded_tray_icon();
    // 32 * 32 * 4 is 4096 bytes; the loop below relies on this length.
    ASSERT_EQ(n, 32u * 32 * 4);
    bool converted = true;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
      const unsigned char* rgba = icon.rgba.data() + i * 4;
      const unsigned char* px = argb + i * 4;
      // The embedded icon is R G B A, so source bytes 10 20 30 255 must arrive as 255 10 20 30.
      // One flag collects the result, to give a single failure instead of up to 1024.
      if (px[0] != rgba[3] || px[1] != rgba[0] || px[2] != rgba[1] || px[3] != rgba[2]) {
        converted = false;
      }
    }
    EXPECT_TRUE(converted) << "pixels not in ARGB order";
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    // Clicks the panel reports, with their positions, in the handler
    // installed after the icon was made.
    struct Case {
      std::string method;
      int x, y;
      std::string expected;
    };
    // Two of the three methods must arrive as a right click: both the menu request and the
    // secondary activation.
    for (const Case& c : {Case{"Activate", 10, 20, "CLICK left 10 20"},
                          Case{"ContextMenu", 30, 40, "CLICK right 30 40"},
                          Case{"SecondaryActivate", 1270, 5, "CLICK right 1270 5"}}) {
      EXPECT_EQ(call_item(service, c.method, c.x, c.y), 0) << c.method;
      EXPECT_TRUE(probe.expect(c.expected)) << c.method << " " << probe.seen();
    }
    // A panel that does not know the item's place says (0, 0): the pointer's.
    ASSERT_EQ(x.run({"xdotool", "mousemove", "300", "200"}), 0);
    EXPECT_EQ(call_item(service, "Activate", 0, 0), 0);
    EXPECT_TRUE(probe.expect("CLICK left 300 200")) << probe.seen();

    probe.command("tooltip Recording");
    // The reply is awaited first, or the property could be read before the change.
    ASSERT_TRUE(probe.expect("TOOLTIP set")) << probe.seen();
    EXPECT_EQ(string_property(service, "ToolTip"), "('', @a(iiay) [], 'Recording', '')");
  }

  // The watcher left: back to the status icon; a new one gets the item again.
  ASSERT_TRUE(probe.expect("TRAY status-icon")) << probe.seen();
  WatcherStandIn again(true);
  ASSERT_TRUE(again.ready());
  ASSERT_TRUE(probe.expect("TRAY status-notifier")) << probe.seen();
  EXPECT_EQ(again.items(), std::vector<std::string>{service});
}

// The item registers although no panel is there, yet the status icon stays in use until the host
// signal comes.
TEST(TrayStatusNotifier, AWatcherWithoutAPanelKeepsTheStatusIconUntilOneComes) {
  testing::session_bus_address();
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  WatcherStandIn watcher(false);
  ASSERT_TRUE(watcher.ready());

  Probe probe(x);
  ASSERT_TRUE(probe.expect("TRAY status-icon")) << probe.seen();
  // Waiting for the registration keeps the host signal from going out before the probe has dealt
  // with the watcher.
  ASSERT_TRUE(testing::wait_until([&] { return watcher.items().size() == 1; }, 10s));
  watcher.register_host();
  EXPECT_TRUE(probe.expect("TRAY status-notifier")) << probe.seen();
}

TEST(TrayStatusNotifier, WithoutASessionBusTheStatusIconIsUsed) {
  XSession x(XSession::Options{.window_manager = false});
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  Probe probe(x, false);
  ASSERT_TRUE(probe.expect("READY")) << probe.seen();
  EXPECT_TRUE(probe.expect("TRAY status-icon")) << probe.seen();
}

}  // namespace
}  // namespace tv
