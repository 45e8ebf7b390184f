/*
 * Runs GTK's main loop and brings work from other threads onto it. build opens the X11 display and
 * must come first, on the thread that will call run, because it creates the poster that run and
 * quit use. The exit code passes from quit to run through an atomic.
 */
#include "app/gtk_loop_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "app/exit_hook.h"

namespace tv::app {

namespace {

class GlibPoster final : public MainThreadPoster {
 public:
  explicit GlibPoster(std::thread::id main) : main_(main) {}
  void post(std::function<void()> fn) override {
    // GLib carries only a raw pointer, so the closure lives on the heap until the destroy callback
    // frees it.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_;
};

class GtkLoopHost final : public AppHost {
 public:
  Status build(const AppContext&) override {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return err("could not open the X11 display");
    poster_ = std::make_shared<GlibPoster>(std::this_thread::get_id());
    auto ask_exit = [](gpointer) -> gboolean {
      request_exit(0);
      // Keeps the handler installed, so a later signal asks again.
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, ask_exit, nullptr);
    g_unix_signal_add(SIGINT, ask_exit, nullptr);
    return {};
  }
  std::shared_ptr<MainThreadPoster> poster() override { return poster_; }
  void set_invoke_handler(port::InvokeHandler handler) override { handler_ = std::move(handler); }
  int run(std::function<void()> ready) override {
    poster_->post(std::move(ready));
    gtk_main();
    return code_.load();
  }
  void quit(int code) override {
    // Stored before the post, so run finds the code once the loop ends.
    code_.store(code);
    poster_->post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

 private:
  std::shared_ptr<GlibPoster> poster_;
  port::InvokeHandler handler_;
  std::atomic<int> code_{0};
};

}  // namespace

std::unique_ptr<AppHost> make_gtk_loop_host() { return std::make_unique<GtkLoopHost>(); }

}  // namespace tv::app
