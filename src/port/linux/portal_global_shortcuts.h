// The desktop portal's global shortcuts (org.freedesktop.portal.
// GlobalShortcuts: KDE Plasma 5.27+, GNOME 48+, Hyprland): one session with
// the program's shortcuts bound once; Activated is a press and Deactivated
// a release, so a held shortcut works as a held key. The desktop keeps the
// user's approval and triggers for the program's session, so the user
// is asked once.
//
// Threads: a thread of its own ("portal-shortcuts") talks to the portal;
// `on_event` and `log` are called there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv::port::native {

struct PortalShortcut {
  std::string id;
  std::string description;
  // In the shortcut syntax of the portal ("CTRL+LOGO+space"); a hint only.
  std::string preferred_trigger;
};

class PortalGlobalShortcuts {
 public:
  struct Options {
    // The bus to reach the portal on; "" = the session bus.
    std::string bus_address;
    std::vector<PortalShortcut> shortcuts;
    // A shortcut pressed (true) or let go (false).
    std::function<void(const std::string& id, bool pressed)> on_event;
    // The desktop bound the shortcut `id` (once per bound shortcut), on the
    // portal's thread.
    std::function<void(const std::string& id)> on_bound;
    std::function<void(std::string_view)> log;
  };
  // Starts the session on the portal's thread and returns at once. Whether
  // the portal is there and agreed shows in the log: "[dictation-key]
  // shortcuts portal: bound N", "... not offered (...)" or "... refused".
  static std::unique_ptr<PortalGlobalShortcuts> start(Options options);
  ~PortalGlobalShortcuts();  // closes the session and ends the thread
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  struct Impl;

 private:
  explicit PortalGlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::port::native
