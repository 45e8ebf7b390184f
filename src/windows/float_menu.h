// The floating button's context menu: open the dashboard, check for
// updates, the program's name and version (greyed out), quit. It is built
// anew for every right click. When an update waits to be installed, the
// update item of every menu still open reads "Restart to Update to {}".
//
// The update items are remembered by their menu's handle, never by a
// pointer into a menu: a menu that has closed takes its items with it, and
// the list forgets them at the next relabelling.
//
// Threads: show_float_menu and the menu's choice on the main thread;
// offer_update_restart from any thread (the relabelling runs on the main
// thread).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "port/host_windows.h"
#include "port/menus.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"

namespace tv::app {

struct FloatMenuActions {
  std::function<void()> open_dashboard;
  // Starts the update check from the menu as a task; must not block.
  std::function<void()> check_for_updates;
  // Ends the program with exit code 0 through its exit path.
  std::function<void()> quit;
  // Shows a desktop notification; fails when the desktop did not take it
  // (no notification service). Default: none can be shown.
  std::function<Status(std::string_view title, std::string_view body)> notify = nullptr;
};

// The menu's entries in order, with the program's version in the version line.
std::vector<port::MenuEntry> float_menu_entries(const std::string& version);

class FloatMenu {
 public:
  // The window host's roles it calls (main thread, like the host).
  struct Host {
    port::Windows& windows;
    port::Menus& menus;
    MainRunner& main;  // the main thread, where the host is called
  };

  FloatMenu(Host host, FloatMenuActions actions);

  // Pops the menu up at the pointer over the floating button; nothing
  // without the button's window.
  void show_float_menu();
  // The chosen item's id; unknown ids (the version line included) do nothing.
  void on_float_menu_event(const std::string& id);
  void offer_update_restart(const std::string& version);
  // The answer to the user's check from this menu: a desktop notification,
  // or where the desktop cannot show one, a small window of the program's
  // own over the button, so the user always sees it. Any thread.
  void answer_update_check(std::string_view title, std::string_view body);
  // How many update items are remembered (menus that closed are forgotten
  // at the next relabelling).
  std::size_t remembered_update_items() const;

 private:
  void set_update_menu_text(const std::string& text);

  Host host_;
  FloatMenuActions actions_;
  mutable std::mutex items_mu_;
  std::vector<port::MenuHandle> update_menu_items_;
};

}  // namespace tv::app
