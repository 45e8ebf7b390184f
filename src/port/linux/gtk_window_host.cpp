// The desktop host's start, loop and end; each role it implements has its
// own file beside this one (gtk_windows, gtk_page_serving, gtk_tray,
// gtk_file_dialogs, gtk_global_shortcuts, gtk_process).
#include "port/linux/gtk_window_host.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "port/linux/gtk_host_impl.h"
#include "port/linux/linux_desktop.h"
#include "port/linux/wayland_connection.h"
#include "port/page_bridge_core.h"
#include "runtime/log.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// Posts closures to the GTK loop.
class GtkRunner final : public MainRunner {
 public:
  // Remembers the constructing thread as the main one, so build it on the thread that will run the
  // GTK loop.
  GtkRunner() : main_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    // Default priority puts posted closures ahead of plain g_idle_add work such as the delayed
    // tray icon. GLib calls the last argument when the source goes away, so the boxed closure is
    // freed once, whether or not it ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_;
};

// GTK's backend: Wayland where the session is a Wayland one and its
// compositor offers the layer shell the overlay windows need, else X11
// (XWayland on a Wayland desktop without it, such as GNOME's; said once in
// the log). GDK_BACKEND=x11 keeps a user's choice of XWayland.
bool use_wayland_backend() {
  if (native::current_desktop_session() != native::DesktopSession::Wayland) return false;
  const char* asked = std::getenv("GDK_BACKEND");
  if (asked && std::string_view(asked) == "x11") return false;
  const auto interfaces = native::wayland_interfaces();
  if (std::find(interfaces.begin(), interfaces.end(), "zwlr_layer_shell_v1") != interfaces.end())
    return true;
  append_log_line(
      "[window] the compositor offers no layer shell: the overlay windows run on XWayland");
  return false;
}

}  // namespace

std::shared_ptr<MainRunner> make_gtk_main_runner() { return std::make_shared<GtkRunner>(); }

GtkWindowHost::GtkWindowHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<MainRunner> GtkWindowHost::main_runner() const { return impl_->options.main; }

GtkWindowHost::~GtkWindowHost() {
  // Both sources work on the Impl by raw pointer, so a pending one must not outlive it. The tray
  // callback zeroes tray_idle when it runs, so a spent id is not removed here.
  if (impl_->deferred_source) g_source_remove(impl_->deferred_source);
  if (impl_->tray_idle) g_source_remove(impl_->tray_idle);
  for (auto& [label, w] : impl_->windows) {
    impl_->forget_shape(*w);
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  impl_->windows.clear();
  if (impl_->message_window) gtk_widget_destroy(impl_->message_window);
  // Goes before the status icon: its on_shown callback calls show_status_icon, which would touch
  // the icon released below.
  impl_->tray_item.reset();
  if (impl_->tray) {
    g_signal_handlers_disconnect_by_data(impl_->tray, impl_.get());
    g_object_unref(impl_->tray);
  }
  if (impl_->composited_screen) {
    g_signal_handlers_disconnect_by_data(impl_->composited_screen, impl_.get());
  }
  if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(GtkHostOptions options) {
  // Checked first because the host's main-thread assertions dereference this pointer.
  if (!options.main) return err("the window host needs the main-thread runner");
  const bool wayland = use_wayland_backend();
  // GDK heeds the allowed backends only when it opens the display, so this must come before
  // gtk_init_check.
  gdk_set_allowed_backends(wayland ? "wayland" : "x11");
  if (!gtk_init_check(nullptr, nullptr))
    return err(wayland ? "the Wayland compositor does not answer" : "no X11 display is available");

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->wayland = wayland;

  // Reads the data, cache and configuration folders from impl->options, so the options have to be
  // moved in first.
  impl->make_web_context();

  if (GdkPixbuf* icon = pixbuf_from(impl->options.window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // Moving the unique_ptr into the host leaves the Impl at the same address, so the callbacks
  // below can keep this pointer. The Impl owns the bridge that holds them.
  Impl* raw = impl.get();
  impl->bridge = std::make_unique<PageBridgeCore>(
      [raw](const std::string& key, const std::string& text) { raw->deliver(key, text); },
      impl->options.main);
  impl->events = impl->bridge->events();
  auto host = std::unique_ptr<GtkWindowHost>(new GtkWindowHost(std::move(impl)));
  raw->owner = host.get();
  raw->bridge->set_operation_handler([raw](const std::string& label, const std::string& op,
                                           const std::string& args, InvokeReply reply) {
    // rfind with position 0 matches only a prefix: "window:internal_toggle_maximize" is the host's
    // own, while an operation starting with "updater:" goes to extra_operations. Without that
    // handler, such an operation falls through to handle_host_operation as well.
    const bool own = op.rfind("window:", 0) == 0 || op.rfind("webview:", 0) == 0 ||
                     op.rfind("app:", 0) == 0 || op.rfind("process:", 0) == 0 ||
                     op.rfind("opener:", 0) == 0;
    if (!own && raw->options.extra_operations) {
      return raw->options.extra_operations(label, op, args, std::move(reply));
    }
    // A double click on a page's drag area maximises its window or restores it.
    if (op == "window:internal_toggle_maximize") return reply(raw->toggle_maximize(label));
    // The one host object is passed four times, once for each role the function expects.
    handle_host_operation(*raw->owner, *raw->owner, *raw->owner, *raw->owner, label, op, args,
                          reply);
  });
  return host;
}

int GtkWindowHost::run() {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  impl_->exiting = false;
  gtk_main();
  // Restarting waits until gtk_main has returned, so the process is not replaced from inside a GTK
  // callback. If start_afresh comes back, the caller gets the exit code, which is 0 when restart()
  // began the exit.
  if (impl_->restarting) impl_->start_afresh();
  return impl_->exit_code;
}

}  // namespace tv::port
