// The Linux (X11, PulseAudio, GLib) implementations of the desktop ports.
// Each X11 one opens its own connection to $DISPLAY, or to `display_name`
// when one is given; nothing when the display cannot be opened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/audio_input.h"
#include "port/credential_store.h"
#include "port/desktop_notifier.h"
#include "port/known_folders.h"
#include "port/system_ports.h"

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

// The kind of desktop session the program runs in: XDG_SESSION_TYPE when
// it says "x11" or "wayland", else Wayland when WAYLAND_DISPLAY names a
// compositor, else X11.
enum class DesktopSession { X11, Wayland };
DesktopSession desktop_session_from(const char* xdg_session_type, const char* wayland_display);
DesktopSession current_desktop_session();

// Wayland ports; nothing when no compositor answers or it lacks the
// protocol. "" = $WAYLAND_DISPLAY.
// Keys through the compositor's zwp_virtual_keyboard_manager_v1.
std::shared_ptr<KeystrokeSource> wayland_virtual_keyboard_source(
    const std::string& display_name = "");
// Keys through the desktop portal's RemoteDesktop keyboard (GNOME, KDE):
// the session is started at once (the desktop may ask the user); nothing
// when there is no such portal or the user says no. The restore token the
// desktop hands out is given to `save_token` and offered at the next start
// from `load_token`, so the user is asked once.
struct RemoteDesktopOptions {
  std::string bus_address;  // "" = the session bus
  std::function<std::optional<std::string>()> load_token;
  std::function<void(const std::string&)> save_token;
  std::function<void(std::string_view)> log;
};
std::shared_ptr<KeystrokeSource> portal_remote_desktop_keystrokes(RemoteDesktopOptions options);
// The clipboard through zwlr_data_control_manager_v1.
std::shared_ptr<Clipboard> open_wayland_data_control_clipboard(
    const std::string& display_name = "");

// Where each desktop facility of a Wayland session comes from, given the
// interfaces its compositor offers and whether an X server (XWayland)
// answers: "wayland(keys=..., paste=..., clipboard=..., windows=...)".
// `remote_desktop_portal`: the session bus has the desktop portal's
// RemoteDesktop keyboard (the paste's route where no virtual keyboard is).
std::string wayland_facilities(const std::vector<std::string>& interfaces, bool x11_display,
                               bool remote_desktop_portal = false);
// The same for this session, looked up now; "" in an X11 session, where
// every facility is the X11 one.
std::string desktop_facilities_now();

// The makers of the system's instances, for a port::Ports: the session's
// kind chooses, and a facility the compositor lacks falls back to the X11
// one (XWayland).
SystemPortMakers system_port_makers();

}  // namespace tv::port::native

namespace tv::port {

// PulseAudio: `server` as libpulse takes it ("unix:/path"), or the user's
// default server when empty. Never autospawns a server.
std::shared_ptr<AudioHost> make_pulse_audio_host(std::optional<std::string> server = {});

// The Secret Service store of the session bus.
std::shared_ptr<CredentialStore> secret_service_store();

// Notifications over libnotify on the session bus.
std::shared_ptr<DesktopNotifier> libnotify_notifier();

// $XDG_CONFIG_HOME / $XDG_DATA_HOME with their defaults under $HOME.
std::shared_ptr<const KnownFolders> system_known_folders();

}  // namespace tv::port

namespace tv::port::native {

// The windows of a Wayland session: the program's own native windows as
// the window host lists them (own_wayland_windows.h); the focused window
// and the outputs as sway's IPC tells ($SWAYSOCK) where it answers; the
// rest as XWayland (`xwayland`, may be null) sees it. What the compositor
// keeps to itself (which application is in front, when no IPC tells; the
// pointer away from XWayland's windows) is reported as missing, as the X11
// port reports a facility it lacks, never as a stale X11 answer.
std::shared_ptr<WindowSystem> wayland_window_system(std::shared_ptr<WindowSystem> xwayland);

}  // namespace tv::port::native
