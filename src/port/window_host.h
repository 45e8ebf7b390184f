// The window host: windows with web pages, found by label; the page server;
// the page bridge (commands, events, channels); tray icon; file dialogs;
// global shortcuts; opening links; exit and restart. The GTK + WebKitGTK
// implementation is port/linux/webkit_window_host; port/testing has a fake
// for the shell's logic tests and a browser host for page tests.
//
// Threads: every member is called on the main thread (the thread that runs
// the host's loop) unless its comment says otherwise. Nothing here blocks
// on the network; dialogs answer through a callback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/page_bridge.h"
#include "port/page_files.h"
#include "runtime/result.h"

namespace tv::port {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct MonitorInfo {
  std::string name;
  PhysicalPosition position;  // of the monitor's top-left corner
  PhysicalSize size;
  double scale_factor = 1.0;
};

// How a window is created; the defaults are a plain decorated window.
struct WindowSpec {
  std::string label;
  std::string url;  // page address relative to the page origin: "index.html?view=float"
  std::string title;
  LogicalSize size{800, 600};
  bool visible = true;
  bool focus = true;  // takes the keyboard focus when created (and shown)
  bool focusable = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool file_drop = true;  // files dropped on the window reach the page
};

enum class WindowEventKind { Moved, Resized, Focused, Blurred, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
};

// An event a page emitted (to all windows or to one label); the back-end
// sees every one of them, whatever its target.
struct PageEmitted {
  std::string event;
  std::string payload_json;  // "null" when none
  std::string source_label;
  std::optional<std::string> target_label;
};

struct TraySpec {
  std::string id;  // "main-tray"
  std::string tooltip;
  bool menu_on_left_click = true;
  RawIcon icon{};
};

struct TrayClick {
  PhysicalPosition position;  // where the pointer was
  bool left = true;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.txt"
};

struct FileDialogSpec {
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialogs
};

using PathCallback = std::function<void(std::optional<std::filesystem::path>)>;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // --- windows by label ---
  // Fails when the label exists already.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  // Destroys the window; its page is gone.
  virtual Status close(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Result<std::string> title(const std::string& label) const = 0;
  virtual Status set_size(const std::string& label, LogicalSize size) = 0;
  virtual Status set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) const = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) const = 0;
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  virtual bool is_visible(const std::string& label) const = 0;
  virtual bool is_focused(const std::string& label) const = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status set_focusable(const std::string& label, bool on) = 0;
  virtual Status set_skip_taskbar(const std::string& label, bool on) = 0;
  // Starts a move of the window with the mouse (the button is held).
  virtual Status start_dragging(const std::string& label) = 0;
  // One handler per window (replaces the previous one).
  virtual void set_window_event_handler(const std::string& label,
                                        std::function<void(const WindowEvent&)> handler) = 0;

  // --- monitors ---
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;

  // --- page bridge ---
  // The command handler every page command goes to (called on the main thread).
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Events the pages emit.
  virtual void set_page_event_handler(std::function<void(const PageEmitted&)> handler) = 0;
  // The back-end's way to the pages (any thread).
  virtual std::shared_ptr<PageEvents> page_events() = 0;

  // --- tray, dialogs, links, shortcuts ---
  virtual Status create_tray(const TraySpec& spec,
                             std::function<void(const TrayClick&)> on_click) = 0;
  virtual Status set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
  // Replaces the click handler of the tray icon `id`; an empty one ignores
  // clicks. Fails when there is no such icon.
  virtual Status set_tray_click_handler(const std::string& id,
                                        std::function<void(const TrayClick&)> on_click) = 0;
  virtual void pick_file(const FileDialogSpec& spec, PathCallback done) = 0;
  virtual void save_file(const FileDialogSpec& spec, PathCallback done) = 0;
  // Opens an address with the system's default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Accelerators like "Ctrl+Shift+K" or "Super+Space"; fails when the keys
  // are taken or cannot be parsed. The callback runs on the main thread.
  virtual Status register_shortcut(const std::string& accelerator,
                                   std::function<void()> on_press) = 0;
  virtual void unregister_shortcuts() = 0;

  // --- process ---
  // Ends the loop; `run` returns `code` after the exit handler has run.
  virtual void exit(int code) = 0;
  // Ends the loop and starts the program again with the same arguments.
  virtual void restart() = 0;
  // Called once when the loop is about to end (exit or restart).
  virtual void set_exit_handler(std::function<void()> handler) = 0;
};

}  // namespace tv::port
