#include "port/linux/linux_desktop.h"
#include "port/system_ports.h"

namespace tv::port::native {

SystemPortMakers system_port_makers() {
  SystemPortMakers m;
  m.window_system = [] { return open_x11_window_system(); };
  m.clipboard = [] { return open_x11_clipboard(); };
  m.keystrokes = [] { return xtest_keystroke_source(); };
  m.screen_capture = [] { return open_x11_screen_capture(); };
  m.microphone_probe = [] { return pulse_microphone_probe(); };
  m.process_launcher = [] { return desktop_process_launcher(); };
  m.audio_host = [] { return make_pulse_audio_host(); };
  m.credential_store = [] { return secret_service_store(); };
  m.desktop_notifier = [] { return libnotify_notifier(); };
  return m;
}

}  // namespace tv::port::native
