// The tray icon and its clicks. On the desktop a StatusNotifierItem while a
// panel shows one, else the XEmbed status icon (port/linux/gtk_tray.cpp).
//
// Threads: every member on the main thread; clicks arrive there.
#pragma once

#include <functional>
#include <string>

#include "port/page_files.h"
#include "port/window_types.h"
#include "runtime/result.h"

namespace tv::port {

struct TraySpec {
  std::string id;  // "main-tray"
  std::string tooltip;
  bool menu_on_left_click = true;
  RawIcon icon{};
};

struct TrayClick {
  // Physical pixels: the icon's top-left corner where the system tells it
  // (the status icon's geometry), else the point the panel reports for the
  // click (a StatusNotifierItem's Activate), else the pointer's position.
  PhysicalPosition position;
  bool left = true;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  virtual Status create_tray(const TraySpec& spec,
                             std::function<void(const TrayClick&)> on_click) = 0;
  virtual Status set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
  // Replaces the click handler of the tray icon `id`; an empty one ignores
  // clicks. Fails when there is no such icon.
  virtual Status set_tray_click_handler(const std::string& id,
                                        std::function<void(const TrayClick&)> on_click) = 0;
};

}  // namespace tv::port
