// A watcher of every key the user types, system-wide, that never takes the
// keys away from the application in front (X11: XInput2 raw key events on
// the root window). It can also hold on to the two answer chords
// Super+Enter and Super+Shift+Enter while they are switched on, so that
// those never reach the focused application.
//
// Threads: start() runs the watcher on a thread of its own named
// "dictation-key-hook"; `on_key` is called there, for every key event, and
// must return quickly (no disk, no network, no waiting). The other members
// may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/result.h"

namespace tv::port {

// The keys the dictation hook tells apart; every other key is Other.
enum class HookKey { Ctrl, Win, Shift, Enter, Other };

struct RawKeyEvent {
  HookKey key = HookKey::Other;
  // The physical key (left and right modifiers differ), for "is any Ctrl down".
  std::uint32_t keycode = 0;
  bool down = false;
  // Sent by this program itself (its paste keys): changes nothing.
  bool injected = false;
};

class KeyHook {
 public:
  virtual ~KeyHook() = default;
  // Starts the watcher thread. Fails, with the reason, when the system
  // offers no way to see the keys (no display, no XInput2).
  virtual Status start(std::function<void(const RawKeyEvent&)> on_key) = 0;
  // Takes or gives back Super+Enter and Super+Shift+Enter (with and
  // without Caps Lock and Num Lock). Their key events still reach on_key.
  virtual void set_answer_keys_grabbed(bool on) = 0;
  // Marks the key events of the next `ms` milliseconds that this program
  // sends itself (Ctrl and V of a paste) as injected.
  virtual void expect_own_keys(std::uint32_t ms) = 0;
  // Ends the watcher thread and waits for it. Safe to call twice.
  virtual void stop() = 0;
};

}  // namespace tv::port
