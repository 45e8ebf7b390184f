// Accelerator text as the settings and pages write it ("Ctrl+Shift+Space",
// "Super+K", "Alt + F4") read into modifiers and one key. Pure: the desktop
// host turns the key name into its own key code (an X keysym on Linux).
//
// Threads: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::port {

enum AcceleratorModifier : unsigned {
  kModControl = 1u << 0,  // "Ctrl", "Control", "CmdOrCtrl", "CommandOrControl"
  kModShift = 1u << 1,    // "Shift"
  kModAlt = 1u << 2,      // "Alt", "Option"
  kModSuper = 1u << 3,    // "Super", "Win", "Meta", "Cmd", "Command"
};

struct Accelerator {
  unsigned modifiers = 0;  // AcceleratorModifier bits
  // The key by its keysym name: "space", "Return", "Escape", "Tab", a single
  // character in lower case ("k", "1"), or the text as written ("F5").
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// Parts are joined by "+", spaces are ignored, modifier names in any case;
// the last part is the key. Nothing when a modifier is unknown or the key is
// missing (a modifier alone is no key).
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tv::port
