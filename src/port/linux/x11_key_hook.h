// The dictation key hook on X11: XInput2 raw key events on the root window
// (every key of every keyboard, without taking it from the application in
// front; asked for as XInput 2.2, so they also come while another client
// holds a grab), and a passive grab of Super+Enter / Super+Shift+Enter while
// the answer keys are on. A modifier still counted as held is checked
// against the keyboard's real state when Ctrl or Win goes down, when a grab
// starts or ends and when the active window changes. Its own display
// connection, used only on its thread.
#pragma once

#include <memory>
#include <string>

#include "port/key_hook.h"

namespace tv::port::native {

// "" = $DISPLAY.
std::unique_ptr<KeyHook> make_x11_key_hook(const std::string& display_name = "");

}  // namespace tv::port::native
