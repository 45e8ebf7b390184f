// Pop-up menus over the program's windows (port/linux/gtk_menus.cpp).
//
// Threads: every member is called on the main thread and returns at once;
// the choice is reported later, on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace tv::port {

// One entry of a pop-up menu: an item with its id and text, or a separator.
struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// Names one pop-up menu while it is open; 0 is never a menu.
using MenuHandle = std::uint64_t;

class Menus {
 public:
  virtual ~Menus() = default;

  // Main thread; returns at once, while the menu is open. Pops a menu up
  // over the window at the pointer; a menu still open from an earlier call
  // is closed first. `on_choice` gets the chosen item's id, at most once,
  // after the menu has closed; a closed menu's items are gone with it. The
  // handle names the menu while it is open.
  virtual Result<MenuHandle> popup_menu(const std::string& label,
                                        const std::vector<MenuEntry>& entries,
                                        std::function<void(const std::string& id)> on_choice) = 0;
  // Main thread; never blocks. Fails when the menu has closed or holds no
  // item `item_id`.
  virtual Status set_menu_item_text(MenuHandle menu, const std::string& item_id,
                                    const std::string& text) = 0;
  // Main thread; returns at once. A small window of the program's own with
  // a title, a line of text and a button that closes it, shown above the
  // other windows near the window `label`: the answer to something the user
  // asked for where the desktop shows no notifications. A message still
  // open from an earlier call is replaced. Fails without the window.
  virtual Status show_message(const std::string& label, const std::string& title,
                              const std::string& body) = 0;
};

}  // namespace tv::port
