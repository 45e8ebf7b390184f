// The tray icon as a StatusNotifierItem on the session bus (GDBus). Unlike
// the XEmbed tray icon, the panel tells the item where a click happened:
// Activate(x, y) is a left click, ContextMenu(x, y) and
// SecondaryActivate(x, y) a right click, in screen pixels.
//
// The item owns a name of its own ("org.kde.StatusNotifierItem-PID-N"),
// serves /StatusNotifierItem, and registers with the
// org.kde.StatusNotifierWatcher whenever one is on the bus, again after the
// watcher is replaced. It has no menu (ItemIsMenu is false, no Menu object):
// the panel asks for the context menu through ContextMenu.
//
// Threads: every member on the main thread; the bus is served by that
// thread's default main context, where the callbacks run too. Nothing
// blocks but start(), which connects to the session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "port/page_files.h"
#include "port/window_host.h"
#include "runtime/result.h"

namespace tv::port {

struct StatusNotifierOptions {
  std::string id;  // the item's Id
  std::string title;
  std::string tooltip;
  RawIcon icon{};  // RGBA rows; served as ARGB32 in network byte order
  std::function<void(const TrayClick&)> on_click;
  // Whether a panel shows the item: true once a watcher took the
  // registration (and reports a host), false when none is there or it left.
  std::function<void(bool shown)> on_shown;
};

class StatusNotifierItem {
 public:
  // Fails when there is no session bus.
  static Result<std::unique_ptr<StatusNotifierItem>> start(StatusNotifierOptions options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_tooltip(const std::string& tooltip);
  bool shown() const;
  // The name the item owns on the bus.
  std::string bus_name() const;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// RGBA rows to the ARGB32 network-byte-order pixels of IconPixmap.
std::string argb32_network_order(const RawIcon& icon);

}  // namespace tv::port
