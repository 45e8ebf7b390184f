// The fake host's pop-up menu (one open at a time, as on the desktop) and
// the window states of the shell's small windows.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

bool FakeWindowHost::is_minimized(const std::string& label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}

Status FakeWindowHost::set_ignore_cursor_events(const std::string& label, bool on) {
  FakeHostWindow* w = window(label);
  if (!w) return err("no window " + label);
  w->ignores_cursor = on;
  return {};
}

Result<MenuHandle> FakeWindowHost::popup_menu(
    const std::string& label, const std::vector<MenuEntry>& entries,
    std::function<void(const std::string& id)> on_choice) {
  if (!window(label)) return err("no window " + label);
  // A menu still open is replaced, and its on_choice is dropped without being called. Handles
  // count up from 1, so after a second popup the open menu has handle 2 and handle 1 is refused by
  // set_menu_item_text().
  open_menu_ = FakeMenu{++last_menu_, label, entries, std::move(on_choice)};
  ++menus_shown_;
  return open_menu_->handle;
}

Status FakeWindowHost::set_menu_item_text(MenuHandle menu, const std::string& item_id,
                                          const std::string& text) {
  if (!open_menu_ || open_menu_->handle != menu) return err("the menu has closed");
  for (auto& e : open_menu_->entries) {
    // Separators are skipped even if their id matches. The change is made in the host's own copy
    // of the entries, not in the caller's vector.
    if (!e.separator && e.id == item_id) {
      e.text = text;
      return {};
    }
  }
  return err("no menu item " + item_id);
}

Status FakeWindowHost::show_message(const std::string& label, const std::string& title,
                                    const std::string& body) {
  if (!window(label)) return err("no window " + label);
  messages_.push_back(label + " | " + title + " | " + body);
  return {};
}

bool FakeWindowHost::choose_menu_item(const std::string& id) {
  if (!open_menu_) return false;
  for (const auto& e : open_menu_->entries) {
    if (e.separator || e.id != id) continue;
    if (!e.enabled) return false;
    // Moved out first because reset() destroys the menu with its callback and entries. As the menu
    // is closed before the call, the callback can pop up another one and that one stays open.
    auto handler = std::move(open_menu_->on_choice);
    open_menu_.reset();
    if (handler) handler(id);
    return true;
  }
  return false;
}

}  // namespace tv::port::testing
