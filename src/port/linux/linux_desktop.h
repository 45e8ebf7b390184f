// The Linux (X11, PulseAudio, GLib) implementations of the desktop ports.
// Each X11 one opens its own connection to $DISPLAY, or to `display_name`
// when one is given; nothing when the display cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "port/clipboard.h"
#include "port/keystrokes.h"
#include "port/microphone_state.h"
#include "port/process_launcher.h"
#include "port/screen_capture.h"
#include "port/window_system.h"

namespace tv::port::native {

std::shared_ptr<WindowSystem> open_x11_window_system();
std::shared_ptr<WindowSystem> open_x11_window_system(const std::string& display_name);

std::shared_ptr<Clipboard> open_x11_clipboard();
std::shared_ptr<Clipboard> open_x11_clipboard(const std::string& display_name);

std::shared_ptr<ScreenCapture> open_x11_screen_capture();

// Opens a fresh XTest connection for every simulator it makes.
std::shared_ptr<KeystrokeSource> xtest_keystroke_source();

std::shared_ptr<MicrophoneProbe> pulse_microphone_probe();

std::shared_ptr<ProcessLauncher> desktop_process_launcher();

}  // namespace tv::port::native
