/*
 * Builds the button's menu for each click, turns the chosen id into an action and keeps the handle
 * of every menu shown. A waiting update goes through those handles to relabel the menus still open
 * and drop the rest. The answer to an update check tries a notification first and then a message
 * over the button.
 */
#include "windows/float_menu.h"

#include <algorithm>

#include "build_config.h"
#include "runtime/log.h"
#include "runtime/main_thread.h"
#include "windows/shell_window_ops.h"

namespace tv::app {

namespace {
constexpr const char* kUpdateItem = "ctx_check_updates";
}

// The two flags after the text are "enabled" and "separator"; the version line is the disabled
// one.
std::vector<port::MenuEntry> float_menu_entries(const std::string& version) {
  port::MenuEntry separator;
  separator.separator = true;
  return {
      {"ctx_dashboard", "Open Dashboard", true, false},
      separator,
      {kUpdateItem, "Check for Updates…", true, false},
      {"ctx_version", std::string(build::kProductName) + " " + version, false, false},
      separator,
      {"ctx_quit", "Quit Talvoruna", true, false},
  };
}

FloatMenu::FloatMenu(Host host, FloatMenuActions actions)
    : host_(host), actions_(std::move(actions)) {}

void FloatMenu::show_float_menu() {
  if (!host_.windows.has_window("float")) return;
  auto menu = host_.menus.popup_menu("float", float_menu_entries(std::string(build::kAppVersion)),
                                     [this](const std::string& id) { on_float_menu_event(id); });
  // A menu that could not be shown leaves no handle behind.
  if (!menu) return;
  std::lock_guard lock(items_mu_);
  update_menu_items_.push_back(*menu);
}

void FloatMenu::on_float_menu_event(const std::string& id) {
  if (id == "ctx_quit") {
    if (actions_.quit) actions_.quit();
  } else if (id == "ctx_dashboard") {
    if (actions_.open_dashboard) actions_.open_dashboard();
  } else if (id == kUpdateItem) {
    if (actions_.check_for_updates) actions_.check_for_updates();
  }
}

void FloatMenu::offer_update_restart(const std::string& version) {
  std::string text = "Restart to Update to " + version;
  host_.main.run_or_post([this, text = std::move(text)] { set_update_menu_text(text); });
}

// A missing notify hook counts as a failed notification. The texts are copied for the task, since
// the views may not outlive this call.
void FloatMenu::answer_update_check(std::string_view title, std::string_view body) {
  if (actions_.notify && actions_.notify(title, body)) return;
  host_.main.run_or_post([this, title = std::string(title), body = std::string(body)] {
    if (!host_.windows.has_window("float")) return;
    if (auto shown = host_.menus.show_message("float", title, body); !shown)
      append_log_line("[update] could not show \"" + title + "\": " + shown.error());
  });
}

void FloatMenu::set_update_menu_text(const std::string& text) {
  std::lock_guard lock(items_mu_);
  // A handle is dropped when its text can't be set. With two menus remembered and the first
  // closed, one handle remains. The lock is held across the host calls, so they must not lead back
  // into a method that takes it.
  std::erase_if(update_menu_items_, [&](port::MenuHandle menu) {
    return !host_.menus.set_menu_item_text(menu, kUpdateItem, text);
  });
}

std::size_t FloatMenu::remembered_update_items() const {
  std::lock_guard lock(items_mu_);
  return update_menu_items_.size();
}

}  // namespace tv::app
