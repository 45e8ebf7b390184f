/*
 * Decides whether the session is X11 or Wayland and picks the matching implementation of each
 * desktop port. The makers start out as the X11 set, and a Wayland session replaces three of them
 * with versions that try the compositor's protocols first and fall back to X11. A separate path
 * probes the same facilities and describes them in one line of text. The helpers between them
 * check for an X server and the desktop portal, and keep the portal's restore token on disk.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "port/linux/linux_desktop.h"
#include "port/linux/wayland_connection.h"
#include "port/system_ports.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace tv::port::native {

// An explicit session type wins over the socket name, so "x11" with "wayland-0" is X11. Any other
// type, such as "tty", leaves the choice to wayland_display, where null and empty both mean unset.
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

std::string wayland_facilities(const std::vector<std::string>& interfaces, bool x11_display,
                               bool remote_desktop_portal) {
  auto offers = [&](std::string_view name) {
    return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
  };
  const std::string x11 = x11_display ? "xwayland" : "none";
  // Compositor key bindings reach the running program through its links;
  // XWayland adds the keys typed while one of its windows has the focus.
  std::string keys = "compositor-binding";
  if (x11_display) keys += "+xwayland";
  // The order mirrors the keystroke maker in system_port_makers, and the two must change together.
  // With only wl_seat offered, an X display and the portal present, paste is
  // "remote-desktop-portal" while clipboard falls to "xwayland".
  const std::string paste = offers("zwp_virtual_keyboard_manager_v1") ? "virtual-keyboard"
                            : remote_desktop_portal                   ? "remote-desktop-portal"
                                                                      : x11;
  const std::string clipboard = offers("zwlr_data_control_manager_v1") ? "data-control" : x11;
  return "wayland(keys=" + keys + ", paste=" + paste + ", clipboard=" + clipboard +
         ", windows=" + x11 + ")";
}

namespace {

bool x11_display_answers() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // DISPLAY being set does not prove that a server listens there, so a connection is really opened
  // and closed again.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

// Whether the session bus has the desktop portal's RemoteDesktop interface.
bool remote_desktop_portal_answers() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Reading the version property succeeds only if the interface exists; its value is not used. The
  // wait is capped at 1000 ms, and an error or a timeout gives null.
  GVariant* v = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!v) return false;
  g_variant_unref(v);
  return true;
}

// Where the RemoteDesktop portal's restore token is kept: the settings
// folder, readable by the user alone.
std::filesystem::path remote_desktop_token_path() {
  // An empty variable counts as unset. With XDG_CONFIG_HOME empty and HOME=/home/u the base is
  // /home/u/.config; with neither set the path is empty, which load and save both check for.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = config && *config ? std::filesystem::path(config)
                               : home && *home   ? std::filesystem::path(home) / ".config"
                                                 : std::filesystem::path();
  if (base.empty()) return {};
  return base / "com.talvoruna.desktop" / "remote-desktop-token";
}

std::optional<std::string> load_remote_desktop_token() {
  const auto path = remote_desktop_token_path();
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string token;
  // Only the first line counts, without the newline that save_remote_desktop_token adds. A
  // missing, unreadable or empty file all read as no token.
  if (!in || !std::getline(in, token) || token.empty()) return std::nullopt;
  return token;
}

void save_remote_desktop_token(const std::string& token) {
  const auto path = remote_desktop_token_path();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The token goes to a neighbouring file first and is renamed over the old one, so a failure
  // midway leaves the previous token in place. The neighbour shares the folder because rename
  // cannot cross file systems.
  const auto temp = path.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  // A short write counts as failure, and fsync comes before the rename so that the final name does
  // not point at data that has yet to reach the disk.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string desktop_facilities_now() {
  if (current_desktop_session() == DesktopSession::X11) return "";
  const auto interfaces = wayland_interfaces();
  const bool keyboard = std::find(interfaces.begin(), interfaces.end(),
                                  "zwp_virtual_keyboard_manager_v1") != interfaces.end();
  // The portal is asked only when there is no virtual keyboard: that one would win in
  // wayland_facilities anyway, and the bus call can take a second.
  return wayland_facilities(interfaces, x11_display_answers(),
                            !keyboard && remote_desktop_portal_answers());
}

SystemPortMakers system_port_makers() {
  SystemPortMakers m;
  m.window_system = [] { return open_x11_window_system(); };
  m.clipboard = [] { return open_x11_clipboard(); };
  m.keystrokes = [] { return xtest_keystroke_source(); };
  // The session is chosen once, here, but the probing inside each maker waits until that maker is
  // called.
  if (current_desktop_session() == DesktopSession::Wayland) {
    m.window_system = [] { return wayland_window_system(open_x11_window_system()); };
    m.clipboard = []() -> std::shared_ptr<Clipboard> {
      if (auto cb = open_wayland_data_control_clipboard()) return cb;
      return open_x11_clipboard();
    };
    m.keystrokes = []() -> std::shared_ptr<KeystrokeSource> {
      // A null result means the facility is absent and moves on to the next choice: virtual
      // keyboard, then portal, then XTest.
      if (auto keys = wayland_virtual_keyboard_source()) return keys;
      RemoteDesktopOptions portal;
      portal.load_token = load_remote_desktop_token;
      portal.save_token = save_remote_desktop_token;
      if (auto keys = portal_remote_desktop_keystrokes(std::move(portal))) return keys;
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
