// The fake host's tray icon: its spec and click handler, clicked by tests.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

void FakeWindowHost::click_tray(const TrayClick& click) {
  if (on_tray_) on_tray_(click);
}

Status FakeWindowHost::create_tray(const TraySpec& spec,
                                   std::function<void(const TrayClick&)> on_click) {
  // One icon at most: a second call fails and leaves the first spec and handler as they were.
  if (tray_) return err("the tray icon exists already");
  tray_ = spec;
  on_tray_ = std::move(on_click);
  return {};
}

Status FakeWindowHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  // Fails before create_tray() has succeeded, and afterwards for an id other than the one in its
  // spec.
  if (!tray_ || tray_->id != id) return err("no tray icon " + id);
  tray_->tooltip = tooltip;
  return {};
}

Status FakeWindowHost::set_tray_click_handler(const std::string& id,
                                              std::function<void(const TrayClick&)> on_click) {
  if (!tray_ || tray_->id != id) return err("no tray icon " + id);
  // Replaces the handler given to create_tray(). With an empty function, click_tray() does
  // nothing.
  on_tray_ = std::move(on_click);
  return {};
}

}  // namespace tv::port::testing
