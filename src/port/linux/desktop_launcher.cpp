// Starts programs with GLib's spawn (argv as given, searched on PATH, no
// shell; GLib reaps the child so none is left behind as a zombie) and asks
// the file manager over the session bus.
#include <gio/gio.h>

#include "port/linux/linux_desktop.h"

namespace tv::port::native {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

class DesktopLauncher final : public ProcessLauncher {
 public:
  Status start_detached(const std::vector<std::string>& argv) override {
    if (argv.empty()) return err("nothing to start");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    gboolean ok =
        g_spawn_async(nullptr, args.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error);
    if (ok) return {};
    std::string text = error ? error->message : "the program could not be started";
    if (error) g_error_free(error);
    return err(text);
  }

  Status show_item_in_file_manager(const std::string& file_uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::string text = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return err(text);
    }
    bool available = name_available(bus);
    if (available) {
      const gchar* uris[] = {file_uri.c_str(), nullptr};
      // Not waited for: the file manager may take its time to appear.
      g_dbus_connection_call(bus, kFileManagerName, "/org/freedesktop/FileManager1",
                             kFileManagerName, "ShowItems", g_variant_new("(^ass)", uris, ""),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(bus);
    if (!available) return err("no file manager on the session bus");
    return {};
  }

 private:
  // Running now, or startable by the bus.
  static bool name_available(GDBusConnection* bus) {
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
          nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (!reply) continue;
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      bool found = false;
      g_variant_get(reply, "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &name))
        if (g_strcmp0(name, kFileManagerName) == 0) found = true;
      g_variant_iter_free(iter);
      g_variant_unref(reply);
      if (found) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> desktop_process_launcher() {
  return std::make_shared<DesktopLauncher>();
}

}  // namespace tv::port::native
