#include "app/window_app_host.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "config/settings_store.h"
#include "port/linux/gtk_window_host.h"
#include "runtime/assign_or_return.h"
#include "runtime/required.h"
#include "shell/exit_hook.h"

namespace tv::app {

namespace fs = std::filesystem;

namespace {

class WindowAppHost final : public AppHost {
 public:
  explicit WindowAppHost(WindowAppHostOptions options) : options_(std::move(options)) {
    required(options_.exit, "the program's exit path");
    required(options_.main, "the main-thread runner");
  }

  ~WindowAppHost() override {
    for (guint id : signal_sources_) g_source_remove(id);
  }

  Status build(const AppContext& context) override {
    if (!context.config) return err("the application configuration is missing");
    config_ = context.config;
    port::GtkHostOptions o;
    o.config_dir = [dir = options_.folders.config_dir()]() -> std::optional<fs::path> {
      if (!dir) return std::nullopt;
      return *dir;
    };
    if (const auto& local = options_.folders.local()) {
      o.data_dir = *local / config_->identifier / "webview";
    }
    if (auto cache = options_.folders.app_cache_dir()) o.cache_dir = *cache / "webview";
    o.window_icon = config_->window_icon;
    o.extra_operations = options_.operations;
    // A restart starts afresh without this run's arguments, so a link that
    // started it is not handled twice.
    o.restart_process = [exit = options_.exit] { exit->restart(); };
    o.main = options_.main;
    TV_ASSIGN_OR_RETURN(auto host, port::GtkWindowHost::create(std::move(o)));
    host_ = std::move(host);

    // Every way out of the loop (the quit item, a page's exit or restart,
    // the session ending) passes the host's exit event first.
    host_->set_exit_handler([exit = options_.exit] { exit->run_steps(); });
    auto ask_exit = [](gpointer exit) -> gboolean {
      static_cast<ExitPath*>(exit)->request_exit(0);
      return G_SOURCE_CONTINUE;
    };
    signal_sources_.push_back(g_unix_signal_add(SIGTERM, ask_exit, options_.exit.get()));
    signal_sources_.push_back(g_unix_signal_add(SIGINT, ask_exit, options_.exit.get()));

    port::TraySpec tray = config_->tray;
    tray.icon = config_->tray_icon;
    // The click handler (the popover) is the start-up sequence's to install.
    return host_->create_tray(tray, nullptr);
  }

  void set_invoke_handler(port::InvokeHandler handler) override {
    host_->set_invoke_handler(std::move(handler));
  }

  int run(std::function<void()> ready) override {
    options_.main->post([this, ready = std::move(ready)] {
      // The declared windows exist (float shown, the others hidden) before
      // setup runs.
      for (const auto& spec : config_->windows) {
        if (auto st = host_->create_window(spec); !st) {
          std::fprintf(stderr, "Error while building Talvoruna: %s\n", st.error().c_str());
          host_->exit(kBuildFailureExit);
          return;
        }
      }
      if (ready) ready();
    });
    return host_->run();
  }

  void quit(int code) override {
    // Posted even from the main thread: the loop ends between events, never
    // inside the caller's own work.
    options_.main->post([this, code] { host_->exit(code); });
  }

  port::WindowHost* window_host() override { return host_.get(); }

 private:
  WindowAppHostOptions options_;
  const AppConfig* config_ = nullptr;
  std::unique_ptr<port::GtkWindowHost> host_;
  std::vector<guint> signal_sources_;
};

}  // namespace

std::unique_ptr<AppHost> make_window_app_host(WindowAppHostOptions options) {
  return std::make_unique<WindowAppHost>(std::move(options));
}

}  // namespace tv::app
