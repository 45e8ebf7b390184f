/*
 * Holds a GlobalShortcuts session with the desktop portal on a thread of its own. start() hands
 * the options to an Impl and launches run(), which connects, lets setup() create the session and
 * bind the shortcuts, then iterates the context so that on_shortcut gets the key signals. A portal
 * request is answered in two steps: the call returns a request path, and a later Response signal
 * is filed in `answers` under that path, where wait_answer() finds it. The destructor stops and
 * joins the thread before it closes the session itself.
 */
#include "port/linux/portal_global_shortcuts.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "runtime/threads.h"

namespace tv::port::native {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// The user may be asked to agree: a request waits this long for its answer.
constexpr auto kPortalAnswerLimit = std::chrono::minutes(5);

}  // namespace

struct PortalGlobalShortcuts::Impl {
  Options options;
  // Created and released by the owner of the object, but run by the portal thread in between.
  GMainContext* context = nullptr;
  GDBusConnection* bus = nullptr;
  // The session's object path, empty until CreateSession has succeeded; close_session() sends
  // Close only when it is set.
  std::string session;
  // Every Request's answer so far, by the request's path: an answer may
  // arrive before the call that made the request returns.
  std::map<std::string, std::pair<guint32, GVariant*>> answers;
  guint response_sub = 0, activated_sub = 0, deactivated_sub = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    // "@a{sv}" yields a reference of our own, so whoever takes the entry out of `answers` must
    // unref it.
    g_variant_get(params, "(u@a{sv})", &code, &results);
    auto& slot = self->answers[path];
    // A second answer under the same path replaces the first, whose results would leak without
    // this.
    if (slot.second) g_variant_unref(slot.second);
    slot = {code, results};
  }

  static void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // "&o" and "&s" borrow from `params`, so both strings last only for this call; the two null
    // pointers skip the timestamp and the options.
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The subscription does not filter by session, so signals for another session are dropped
    // here.
    if (!session || self->session != session || !self->options.on_event) return;
    self->options.on_event(id, std::string_view(signal) == "Activated");
  }

  // The answer to the request at `path` (code, results), once it comes.
  std::optional<std::pair<guint32, GVariant*>> wait_answer(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kPortalAnswerLimit;
    while (!stopping.load() && std::chrono::steady_clock::now() < deadline) {
      auto found = answers.find(path);
      if (found != answers.end()) {
        auto answer = found->second;
        // The results now belong to the caller; with the entry gone, close_session() will not
        // unref them a second time.
        answers.erase(found);
        return answer;
      }
      // Blocks until the context has something to dispatch, such as a Response, or until the
      // destructor wakes it.
      g_main_context_iteration(context, TRUE);
    }
    return std::nullopt;
  }

  // Calls `method` with `args` and waits for its Request's answer.
  std::optional<std::pair<guint32, GVariant*>> request(const char* method, GVariant* args,
                                                       std::string& error) {
    GError* e = nullptr;
    // The reply carries only the path of the Request; the outcome follows as its Response signal.
    // The ten seconds bound this reply alone, not the user's decision. Floating `args` are
    // consumed by the call.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kShortcutsInterface, method, args, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (!reply) {
      error = e ? e->message : "no answer";
      if (e) g_error_free(e);
      return std::nullopt;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    const std::string path = handle;
    g_variant_unref(reply);
    return wait_answer(path);
  }

  void run() {
    set_current_thread_name("portal-shortcuts");
    // Must come before setup() subscribes: GDBus delivers a signal in the context that was the
    // thread default at the time of subscribing.
    g_main_context_push_thread_default(context);
    GError* e = nullptr;
    if (options.bus_address.empty()) {
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    } else {
      // MESSAGE_BUS_CONNECTION makes GDBus say Hello to the bus at this address; without it the
      // connection has no unique name and the portal could not be called by its bus name.
      bus = g_dbus_connection_new_for_address_sync(
          options.bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
    }
    if (!bus) {
      log(std::string("[dictation-key] shortcuts portal: not offered (") +
          (e ? e->message : "no session bus") + ")");
      if (e) g_error_free(e);
      g_main_context_pop_thread_default(context);
      return;
    }
    // On failure the bus and any subscriptions stay in place; close_session() releases them when
    // the object is destroyed.
    if (!setup()) {
      g_main_context_pop_thread_default(context);
      return;
    }
    while (!stopping.load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  }

  bool setup() {
    // Is the interface there at all (its version property)?
    GError* e = nullptr;
    GVariant* version = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (!version) {
      log(std::string("[dictation-key] shortcuts portal: not offered (") +
          (e ? e->message : "no answer") + ")");
      if (e) g_error_free(e);
      return false;
    }
    g_variant_unref(version);
    // Subscribed before the first request and without a path filter, because a request's path is
    // known only from its reply and the answer may follow at once.
    response_sub = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_response, this, nullptr);
    // Both key signals go to on_shortcut, which tells press from release by the signal's name.
    activated_sub = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_shortcut, this, nullptr);
    deactivated_sub = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kShortcutsInterface, "Deactivated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_shortcut, this, nullptr);

    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string("talvoruna_create"));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string("talvoruna"));
    std::string error;
    auto created = request("CreateSession", g_variant_new("(a{sv})", &opts), error);
    // An empty `created` means that no answer was obtained, a nonzero code that the request was
    // turned down; the log line differs accordingly.
    if (!created || created->first != 0) {
      log(created ? "[dictation-key] shortcuts portal: refused"
                  : "[dictation-key] shortcuts portal: not offered (" + error + ")");
      if (created && created->second) g_variant_unref(created->second);
      return false;
    }
    const gchar* handle = nullptr;
    if (created->second) g_variant_lookup(created->second, "session_handle", "&s", &handle);
    // `handle` points into the results, so it is copied before they are released.
    if (handle) session = handle;
    if (created->second) g_variant_unref(created->second);
    if (session.empty()) {
      log("[dictation-key] shortcuts portal: refused");
      return false;
    }

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : options.shortcuts) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "description",
                            g_variant_new_string(s.description.c_str()));
      // An empty trigger is left out altogether rather than sent as an empty hint.
      if (!s.preferred_trigger.empty())
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(s.preferred_trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
    }
    GVariantBuilder bind_opts;
    g_variant_builder_init(&bind_opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&bind_opts, "{sv}", "handle_token",
                          g_variant_new_string("talvoruna_bind"));
    auto bound =
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &bind_opts), error);
    if (!bound || bound->first != 0) {
      log(bound ? "[dictation-key] shortcuts portal: refused"
                : "[dictation-key] shortcuts portal: not offered (" + error + ")");
      if (bound && bound->second) g_variant_unref(bound->second);
      return false;
    }
    std::size_t count = 0;
    if (bound->second) {
      // Counts what the desktop reports as bound, not what was asked for: with three shortcuts
      // requested and two returned, the log says "bound 2" and on_bound is called for those two.
      if (GVariant* got = g_variant_lookup_value(bound->second, "shortcuts", nullptr)) {
        count = g_variant_n_children(got);
        for (std::size_t i = 0; i < count && options.on_bound; ++i) {
          GVariant* one = g_variant_get_child_value(got, i);
          const gchar* id = nullptr;
          // The id is borrowed from `one`, so the callback has to run before `one` is released.
          g_variant_get_child(one, 0, "&s", &id);
          if (id) options.on_bound(id);
          g_variant_unref(one);
        }
        g_variant_unref(got);
      }
      g_variant_unref(bound->second);
    }
    log("[dictation-key] shortcuts portal: bound " + std::to_string(count));
    return true;
  }

  // Runs in the destructor after the thread has ended, so it needs no lock. Without a bus there is
  // nothing to undo. The result of Close is ignored, since the rest has to be released either way.
  void close_session() {
    if (!bus) return;
    if (!session.empty()) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
          nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    for (guint* sub : {&response_sub, &activated_sub, &deactivated_sub})
      if (*sub) g_dbus_connection_signal_unsubscribe(bus, *sub);
    for (auto& entry : answers)
      if (entry.second.second) g_variant_unref(entry.second.second);
    answers.clear();
    g_object_unref(bus);
    bus = nullptr;
  }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<PortalGlobalShortcuts> PortalGlobalShortcuts::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->context = g_main_context_new();
  // The thread uses this raw pointer. Moving the unique_ptr does not move the Impl, and the
  // destructor joins the thread before the Impl is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(std::move(impl)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // The flag is set before the wakeup. If the thread is not blocked yet, the wakeup makes its next
  // iteration return without waiting, and the loop then sees the flag.
  impl_->stopping.store(true);
  // Ends the portal thread's wait, whichever it is in.
  g_main_context_wakeup(impl_->context);
  // The join has to precede the push below: run() owns the context until it pops it, and only one
  // thread can own a context at a time.
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_context_push_thread_default(impl_->context);
  impl_->close_session();
  g_main_context_pop_thread_default(impl_->context);
  g_main_context_unref(impl_->context);
}

}  // namespace tv::port::native
