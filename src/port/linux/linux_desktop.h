// The Linux (X11, PulseAudio, GLib) implementations of the desktop ports.
// Each X11 one opens its own connection to $DISPLAY, or to `display_name`
// when one is given; nothing when the display cannot be opened.
#pragma once

#include <memory>
#include <optional>
#include <string>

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

// The makers of the system's instances, for a port::Ports.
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
