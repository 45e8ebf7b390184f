// The desktop window host on GTK 3 + WebKitGTK 4.1: on X11, or on Wayland
// where the compositor offers the layer shell (the overlays are layer
// surfaces there, gtk_layer_windows.cpp). One persistent web
// context serves every window; pages come from the page scheme out of the
// embedded file table, saved recordings from the local-file scheme.
//
// Threads: create() and run() on the thread that becomes the main thread;
// the WindowHost members as that interface says.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "port/page_bridge_core.h"
#include "port/window_host.h"

namespace tv::port {

// The page origin of the desktop host. Its local files are answered over
// loopback HTTP (port/local_file_server.h).
inline constexpr const char* kPageScheme = "talvoruna-app";
inline constexpr const char* kPageBase = "talvoruna-app://localhost/";

struct GtkHostOptions {
  // The configuration folder, asked on each local-file request from the
  // local-file server's threads (nothing when it cannot be determined: every
  // local file is refused then).
  std::function<std::optional<std::filesystem::path>()> config_dir;
  // Where the web context keeps its storage; nothing = kept in memory only.
  std::optional<std::filesystem::path> data_dir;
  // Where its caches go; nothing = "cache" in `data_dir`.
  std::optional<std::filesystem::path> cache_dir;
  RawIcon window_icon{};
  // Framework operations the host does not serve itself (updater, ...).
  OperationHandler extra_operations;
  // How the process starts afresh once the loop has ended for restart();
  // nothing = the same executable with the same arguments. Main thread.
  std::function<void()> restart_process;
  // Required: the runner of the thread that creates the host and runs its
  // loop (make_gtk_main_runner()).
  std::shared_ptr<MainRunner> main;
};

// The desktop's main-thread runner: posts closures to the GTK loop of the
// thread that calls this. Built once, before the host, by whoever builds the
// program's object graph.
std::shared_ptr<MainRunner> make_gtk_main_runner();

class GtkWindowHost final : public WindowHost {
 public:
  // Opens the display (GDK's Wayland backend where the session is Wayland
  // and its compositor offers the layer shell, else X11) and makes the
  // page-event sink. Fails without a display or without `options.main`.
  static Result<std::unique_ptr<GtkWindowHost>> create(GtkHostOptions options);
  ~GtkWindowHost() override;

  // The runner it was built with (options.main).
  std::shared_ptr<MainRunner> main_runner() const;

  // Runs the loop until exit() or restart(); returns the exit code. After a
  // restart it replaces the process (through restart_process when given)
  // and does not return.
  int run();

  // Tests: runs `body` as the body of an async function in the window's page
  // (it may `await` and `return`) and answers the JSON text of its value.
  void run_page_script(const std::string& label, const std::string& body,
                       std::function<void(Result<std::string>)> done);

  Status create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status close(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Result<std::string> title(const std::string& label) const override;
  Status set_size(const std::string& label, LogicalSize size) override;
  Status set_position(const std::string& label, PhysicalPosition position) override;
  Status set_logical_position(const std::string& label, LogicalPosition position) override;
  Result<PhysicalPosition> outer_position(const std::string& label) const override;
  Result<PhysicalSize> outer_size(const std::string& label) const override;
  Result<double> scale_factor(const std::string& label) const override;
  bool is_visible(const std::string& label) const override;
  bool is_focused(const std::string& label) const override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_focusable(const std::string& label, bool on) override;
  Status set_skip_taskbar(const std::string& label, bool on) override;
  Status raise(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  void set_window_event_handler(const std::string& label,
                                std::function<void(const WindowEvent&)> handler) override;
  void add_window_event_listener(const std::string& label,
                                 std::function<void(const WindowEvent&)> listener) override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  // popover, menus, dock (gtk_menus.cpp)
  bool is_minimized(const std::string& label) const override;
  Status set_ignore_cursor_events(const std::string& label, bool on) override;
  Result<MenuHandle> popup_menu(const std::string& label, const std::vector<MenuEntry>& entries,
                                std::function<void(const std::string& id)> on_choice) override;
  Status show_message(const std::string& label, const std::string& title,
                      const std::string& body) override;
  Status set_menu_item_text(MenuHandle menu, const std::string& item_id,
                            const std::string& text) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_event_handler(std::function<void(const PageEmitted&)> handler) override;
  std::shared_ptr<PageEvents> page_events() override;
  Status create_tray(const TraySpec& spec, std::function<void(const TrayClick&)> on_click) override;
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_tray_click_handler(const std::string& id,
                                std::function<void(const TrayClick&)> on_click) override;

  // Which form the tray icon takes now: a StatusNotifierItem a panel took,
  // or the XEmbed status icon (no watcher or panel on the session bus);
  // None before the bus has answered (and if both were shown at once).
  enum class TrayForm { None, StatusNotifier, StatusIcon };
  TrayForm tray_form() const;
  void pick_file(const FileDialogSpec& spec, FileDialogDone done) override;
  void save_file(const FileDialogSpec& spec, FileDialogDone done) override;
  Status open_url(const std::string& url) override;
  Status register_shortcut(const std::string& accelerator, std::function<void()> on_press) override;
  void unregister_shortcuts() override;
  void exit(int code) override;
  void restart() override;
  void set_exit_handler(std::function<void()> handler) override;

  struct Impl;

 private:
  explicit GtkWindowHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::port
