// Simulated keystrokes into the system's input queue (XTest on X11).
//
// A simulator is made for one key sequence and dropped at its end; it is used
// by one thread at a time. Sending a key blocks only until the event is handed
// to the display server.
#pragma once

#include <memory>

#include "runtime/result.h"

namespace tv::port {

// A key: the Control key, or the key that types a character in the current
// keyboard layout.
struct Key {
  enum class Kind { Control, Character } kind;
  char32_t character = 0;
  static Key control() { return {Kind::Control, 0}; }
  static Key typing(char32_t c) { return {Kind::Character, c}; }
};

class KeystrokeSimulator {
 public:
  virtual ~KeystrokeSimulator() = default;
  // An error when the event could not be sent (no key types the character).
  virtual Status key_down(Key key) = 0;
  virtual Status key_up(Key key) = 0;
};

class KeystrokeSource {
 public:
  virtual ~KeystrokeSource() = default;
  // A fresh simulator, or the system's reason why none can be made.
  virtual Result<std::unique_ptr<KeystrokeSimulator>> create() = 0;
};

}  // namespace tv::port
