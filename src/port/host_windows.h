// The program's own windows, found by label, each showing one web page; the
// monitors they sit on and the pointer. The GTK + WebKitGTK implementation is
// port/linux/gtk_windows.cpp; port/testing/fake_window_host keeps them in
// memory for the shell's logic tests.
//
// Threads: every member is called on the main thread (the thread that runs
// the host's loop). Nothing here blocks on the network.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Logical pixels are physical pixels divided by the window's scale factor.
struct LogicalPosition {
  double x = 0;
  double y = 0;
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
  // popover, menus, dock: the smallest inner size a user may drag it to
  std::optional<LogicalSize> min_size{};
};

// One entry of a pop-up menu: an item with its id and text, or a separator.
struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// Names one pop-up menu while it is open; 0 is never a menu.
using MenuHandle = std::uint64_t;

enum class WindowEventKind { Moved, Resized, Focused, Blurred, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
};

class HostWindows {
 public:
  virtual ~HostWindows() = default;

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
  // The outer top-left corner in logical pixels of the window's monitor.
  virtual Status set_logical_position(const std::string& label, LogicalPosition position) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) const = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) const = 0;
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  virtual bool is_visible(const std::string& label) const = 0;
  virtual bool is_focused(const std::string& label) const = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status set_focusable(const std::string& label, bool on) = 0;
  // Also keeps the window off the pagers and window switchers.
  virtual Status set_skip_taskbar(const std::string& label, bool on) = 0;
  // Puts the window at the top of its stacking layer (above the other
  // always-on-top windows when it is one) without moving, resizing or
  // activating it.
  virtual Status raise(const std::string& label) = 0;
  // Starts a move of the window with the mouse (the button is held).
  virtual Status start_dragging(const std::string& label) = 0;
  // One handler per window (replaces the previous one).
  virtual void set_window_event_handler(const std::string& label,
                                        std::function<void(const WindowEvent&)> handler) = 0;
  // A further listener beside the handler, called after it; listeners stay
  // until the window is destroyed.
  virtual void add_window_event_listener(const std::string& label,
                                         std::function<void(const WindowEvent&)> listener) = 0;

  // --- monitors ---
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;

  // popover, menus, dock
  // False also when there is no such window.
  virtual bool is_minimized(const std::string& label) const = 0;
  // With `on`, pointer input passes through the window to the ones below.
  virtual Status set_ignore_cursor_events(const std::string& label, bool on) = 0;
  // Pops a menu up over the window at the pointer; a menu still open from an
  // earlier call is closed first. `on_choice` gets the chosen item's id, at
  // most once, after the menu has closed; a closed menu's items are gone
  // with it. The handle names the menu while it is open.
  virtual Result<MenuHandle> popup_menu(const std::string& label,
                                        const std::vector<MenuEntry>& entries,
                                        std::function<void(const std::string& id)> on_choice) = 0;
  // Fails when the menu has closed or holds no item `item_id`.
  virtual Status set_menu_item_text(MenuHandle menu, const std::string& item_id,
                                    const std::string& text) = 0;
};

}  // namespace tv::port
