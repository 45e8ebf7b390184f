#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "port/linux/linux_desktop.h"
#include "port/linux/wayland_connection.h"
#include "port/system_ports.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace tv::port::native {

DesktopSession desktop_session_from(const char* xdg_session_type, const char* wayland_display) {
  const std::string_view type = xdg_session_type ? xdg_session_type : "";
  if (type == "x11") return DesktopSession::X11;
  if (type == "wayland") return DesktopSession::Wayland;
  if (wayland_display && *wayland_display) return DesktopSession::Wayland;
  return DesktopSession::X11;
}

DesktopSession current_desktop_session() {
  return desktop_session_from(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

std::string wayland_facilities(const std::vector<std::string>& interfaces, bool x11_display) {
  auto offers = [&](std::string_view name) {
    return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
  };
  const std::string x11 = x11_display ? "xwayland" : "none";
  // Compositor key bindings reach the running program through its links;
  // XWayland adds the keys typed while one of its windows has the focus.
  std::string keys = "compositor-binding";
  if (x11_display) keys += "+xwayland";
  const std::string paste = offers("zwp_virtual_keyboard_manager_v1") ? "virtual-keyboard" : x11;
  const std::string clipboard = offers("zwlr_data_control_manager_v1") ? "data-control" : x11;
  return "wayland(keys=" + keys + ", paste=" + paste + ", clipboard=" + clipboard +
         ", windows=" + x11 + ")";
}

namespace {

bool x11_display_answers() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

}  // namespace

std::string desktop_facilities_now() {
  if (current_desktop_session() == DesktopSession::X11) return "";
  return wayland_facilities(wayland_interfaces(), x11_display_answers());
}

SystemPortMakers system_port_makers() {
  SystemPortMakers m;
  m.window_system = [] { return open_x11_window_system(); };
  m.clipboard = [] { return open_x11_clipboard(); };
  m.keystrokes = [] { return xtest_keystroke_source(); };
  if (current_desktop_session() == DesktopSession::Wayland) {
    m.window_system = [] { return wayland_window_system(open_x11_window_system()); };
    m.clipboard = []() -> std::shared_ptr<Clipboard> {
      if (auto cb = open_wayland_data_control_clipboard()) return cb;
      return open_x11_clipboard();
    };
    m.keystrokes = []() -> std::shared_ptr<KeystrokeSource> {
      if (auto keys = wayland_virtual_keyboard_source()) return keys;
      return xtest_keystroke_source();
    };
  }
  m.screen_capture = [] { return open_x11_screen_capture(); };
  m.microphone_probe = [] { return pulse_microphone_probe(); };
  m.process_launcher = [] { return desktop_process_launcher(); };
  m.audio_host = [] { return make_pulse_audio_host(); };
  m.credential_store = [] { return secret_service_store(); };
  m.desktop_notifier = [] { return libnotify_notifier(); };
  return m;
}

}  // namespace tv::port::native
