// Simulated keys through the desktop portal's RemoteDesktop keyboard (GNOME,
// KDE), for Wayland compositors that offer no virtual keyboard. The session
// is asked for the keyboard alone and to persist (persist_mode 2): the
// desktop's restore token is kept, so the user approves once and is not
// asked again at the next start.
#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "port/linux/linux_desktop.h"

namespace tv::port::native {

namespace {

constexpr const char* kRemoteDesktopBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kRemoteDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
// The user may be asked to agree: a request waits this long for its answer.
constexpr auto kRemoteDesktopAnswerLimit = std::chrono::minutes(5);
// Sent as the requested device type and tested again as a bit in the mask the portal grants.
constexpr guint32 kRemoteDesktopKeyboard = 1;
constexpr guint32 kRemoteDesktopPersistUntilRevoked = 2;

// One portal session and its bus connection, shared by the keystroke source and its simulators, so
// it closes when the last of them is gone. key() needs both bus_ and session_, so it may be used
// only after open() has returned true. While opening, on_response files each answer under its
// request's path until request() collects it.
class RemoteDesktopSession {
 public:
  explicit RemoteDesktopSession(RemoteDesktopOptions options) : options_(std::move(options)) {}
  ~RemoteDesktopSession() {
    // A failed open() may leave no bus, or a bus without a session; each is undone only as far as
    // it got. The result of Close is ignored.
    if (!bus_) return;
    if (!session_.empty()) {
      GVariant* r = g_dbus_connection_call_sync(
          bus_, kRemoteDesktopBusName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_object_unref(bus_);
  }

  // Connects, asks for the keyboard and starts the session; false (logged)
  // when the portal is not there or the user said no.
  bool open() {
    // A private context as thread default makes the Response signals arrive when request()
    // iterates it, not in the caller's own main loop. It can go afterwards, because key() waits
    // for no signal. The calling thread is blocked meanwhile.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const bool ok = open_on(context);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return ok;
  }

  // Sends one press or release and waits up to two seconds for the reply. The lock lets simulators
  // that share the session send only one event at a time.
  Status key(guint32 keysym, bool down) {
    std::lock_guard lock(mu_);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    GError* e = nullptr;
    // The arguments pass through varargs, which convert nothing, so the casts must match the
    // signature: the keysym as signed "i", the state as unsigned "u", 1 for down and 0 for up.
    GVariant* r =
        g_dbus_connection_call_sync(bus_, kRemoteDesktopBusName, kRemoteDesktopPath,
                                    kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                                    g_variant_new("(oa{sv}iu)", session_.c_str(), &opts,
                                                  static_cast<gint32>(keysym), down ? 1u : 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!r) {
      std::string why = e ? e->message : "no answer";
      if (e) g_error_free(e);
      return err("the remote-desktop portal refused the key: " + why);
    }
    g_variant_unref(r);
    return {};
  }

 private:
  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<RemoteDesktopSession*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    // "@a{sv}" yields a reference of our own; the map holds it until request() passes it on or
    // open_on() releases it.
    g_variant_get(params, "(u@a{sv})", &code, &results);
    auto& slot = self->answers_[path];
    // Keeps the results of an earlier answer under the same path from leaking.
    if (slot.second) g_variant_unref(slot.second);
    slot = {code, results};
  }

  // Calls `method` and waits for its Request's answer: the code (0 when the
  // user agreed) and the results (owned by the caller), or nothing.
  std::optional<std::pair<guint32, GVariant*>> request(GMainContext* context, const char* method,
                                                       GVariant* args) {
    GError* e = nullptr;
    // A reply means only that the request was accepted and gives its path; the decision comes
    // later as a Response signal. The ten seconds bound the reply alone.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kRemoteDesktopBusName, kRemoteDesktopPath, kRemoteDesktopInterface, method, args,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (!reply) {
      log(std::string("[paste] remote-desktop portal: not offered (") +
          (e ? e->message : "no answer") + ")");
      if (e) g_error_free(e);
      return std::nullopt;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Copied, because `handle` points into the reply that is released next.
    const std::string path = handle;
    g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + kRemoteDesktopAnswerLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Looks before it blocks, so an answer already filed is returned without another wait.
      auto found = answers_.find(path);
      if (found != answers_.end()) {
        auto answer = found->second;
        // Taking the entry out passes the results to the caller, so the cleanup in open_on()
        // cannot release them twice.
        answers_.erase(found);
        return answer;
      }
      g_main_context_iteration(context, TRUE);
    }
    log("[paste] remote-desktop portal: no answer");
    return std::nullopt;
  }

  bool open_on(GMainContext* context) {
    GError* e = nullptr;
    if (options_.bus_address.empty()) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    } else {
      // The bus at a given address needs the same handshake as the session bus:
      // MESSAGE_BUS_CONNECTION has GDBus say Hello, without which the portal's bus name could not
      // be used.
      bus_ = g_dbus_connection_new_for_address_sync(
          options_.bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
    }
    if (!bus_) {
      if (e) g_error_free(e);
      return false;
    }
    // Reading a property shows whether the interface exists without putting any question to the
    // user.
    GVariant* version = g_dbus_connection_call_sync(
        bus_, kRemoteDesktopBusName, kRemoteDesktopPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kRemoteDesktopInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!version) return false;  // no such portal: quietly the next route
    g_variant_unref(version);
    // Has to be in place before the first request, as the answer may follow the reply at once. No
    // path is given because it is not known yet; answers_ sorts the signals by path.
    const guint sub = g_dbus_connection_signal_subscribe(
        bus_, kRemoteDesktopBusName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &RemoteDesktopSession::on_response, this, nullptr);
    const bool ok = start_session(context);
    // From here on no answer is expected; those that nobody collected are released below.
    g_dbus_connection_signal_unsubscribe(bus_, sub);
    for (auto& entry : answers_)
      if (entry.second.second) g_variant_unref(entry.second.second);
    answers_.clear();
    return ok;
  }

  // Runs three requests that build on each other: CreateSession yields the session's path,
  // SelectDevices sets what is wanted on it, and Start reports what was granted. A missing answer
  // or a nonzero code ends the sequence. If a later step fails, session_ stays set so that the
  // destructor closes the session.
  bool start_session(GMainContext* context) {
    GVariantBuilder create;
    g_variant_builder_init(&create, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string("talvoruna_rd1"));
    g_variant_builder_add(&create, "{sv}", "session_handle_token",
                          g_variant_new_string("talvoruna_rd"));
    auto created = request(context, "CreateSession", g_variant_new("(a{sv})", &create));
    if (!created) return false;
    const gchar* handle = nullptr;
    if (created->second) g_variant_lookup(created->second, "session_handle", "&s", &handle);
    // Set only when the code is 0 and a handle came along, so an empty session_ stands for both
    // kinds of failure below.
    if (created->first == 0 && handle) session_ = handle;
    if (created->second) g_variant_unref(created->second);
    if (session_.empty()) {
      log("[paste] remote-desktop portal: refused");
      return false;
    }

    GVariantBuilder select;
    g_variant_builder_init(&select, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string("talvoruna_rd2"));
    g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kRemoteDesktopKeyboard));
    g_variant_builder_add(&select, "{sv}", "persist_mode",
                          g_variant_new_uint32(kRemoteDesktopPersistUntilRevoked));
    const std::optional<std::string> token =
        options_.load_token ? options_.load_token() : std::nullopt;
    // Without a loader, or with a missing or empty token, the option is left out and the request
    // goes ahead without it.
    if (token && !token->empty())
      g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
    auto selected =
        request(context, "SelectDevices", g_variant_new("(oa{sv})", session_.c_str(), &select));
    if (!selected) return false;
    // Nothing in these results is needed, so they are released before the code is checked and both
    // ways out are covered.
    if (selected->second) g_variant_unref(selected->second);
    if (selected->first != 0) {
      log("[paste] remote-desktop portal: refused");
      return false;
    }

    GVariantBuilder start;
    g_variant_builder_init(&start, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&start, "{sv}", "handle_token", g_variant_new_string("talvoruna_rd3"));
    auto started =
        request(context, "Start", g_variant_new("(osa{sv})", session_.c_str(), "", &start));
    if (!started) return false;
    // Stays 0 when the results name no devices, which counts as not agreed. With code 0, a mask of
    // 3 passes (3 & 1 = 1), while 2 does not (2 & 1 = 0).
    guint32 devices = 0;
    const gchar* restore = nullptr;
    if (started->second) {
      g_variant_lookup(started->second, "devices", "u", &devices);
      g_variant_lookup(started->second, "restore_token", "&s", &restore);
    }
    const bool agreed = started->first == 0 && (devices & kRemoteDesktopKeyboard);
    // A token is good for one restore: the new one replaces it.
    if (agreed && restore && options_.save_token) options_.save_token(restore);
    // `restore` points into these results, so they may be released only after save_token has been
    // called.
    if (started->second) g_variant_unref(started->second);
    if (!agreed) {
      log("[paste] remote-desktop portal: refused");
      return false;
    }
    log("[paste] remote-desktop portal: keyboard granted");
    return true;
  }

  RemoteDesktopOptions options_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::map<std::string, std::pair<guint32, GVariant*>> answers_;
  std::mutex mu_;
};

// Turns key calls into keysyms for the shared session and remembers whether Control is down, so
// that a simulator destroyed between press and release does not leave Control held on the desktop.
class RemoteDesktopSimulator final : public KeystrokeSimulator {
 public:
  explicit RemoteDesktopSimulator(std::shared_ptr<RemoteDesktopSession> session)
      : session_(std::move(session)) {}
  ~RemoteDesktopSimulator() override {
    if (ctrl_down_) (void)session_->key(XKB_KEY_Control_L, false);
  }
  Status key_down(Key key) override { return send(key, true); }
  Status key_up(Key key) override { return send(key, false); }

 private:
  Status send(Key key, bool down) {
    // Every kind of key other than Character is sent as the left Control key.
    guint32 keysym = XKB_KEY_Control_L;
    if (key.kind == Key::Kind::Character) {
      // For "v" (U+0076) this gives keysym 0x76. A character without a keysym is refused here,
      // before anything is sent.
      keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(key.character));
      if (keysym == XKB_KEY_NoSymbol) return err("no key types the character");
    } else {
      // Noted before the call, so a Control press that reports an error, perhaps only a late
      // reply, is still released by the destructor.
      ctrl_down_ = down;
    }
    return session_->key(keysym, down);
  }

  std::shared_ptr<RemoteDesktopSession> session_;
  bool ctrl_down_ = false;
};

class RemoteDesktopKeystrokes final : public KeystrokeSource {
 public:
  explicit RemoteDesktopKeystrokes(std::shared_ptr<RemoteDesktopSession> session)
      : session_(std::move(session)) {}
  // Simulators share the session that is already approved, so making one opens no connection and
  // asks the user nothing.
  Result<std::unique_ptr<KeystrokeSimulator>> create() override {
    return std::unique_ptr<KeystrokeSimulator>(new RemoteDesktopSimulator(session_));
  }

 private:
  std::shared_ptr<RemoteDesktopSession> session_;
};

}  // namespace

std::shared_ptr<KeystrokeSource> portal_remote_desktop_keystrokes(RemoteDesktopOptions options) {
  auto session = std::make_shared<RemoteDesktopSession>(std::move(options));
  // On failure the only reference goes out of scope here, and the session's destructor releases
  // whatever open() had set up.
  if (!session->open()) return nullptr;
  return std::make_shared<RemoteDesktopKeystrokes>(session);
}

}  // namespace tv::port::native
