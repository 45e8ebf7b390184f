// How the port slots make the system's instances. The port layer knows only
// the interfaces; the program (or a test that wants the real desktop)
// installs the system's makers once, before the first port is asked for.
// Until then, and for a maker left empty, a slot has no system instance.
#pragma once

#include <functional>
#include <memory>

namespace tv::port {

class AudioHost;
class Clipboard;
class CredentialStore;
class DesktopNotifier;
class KeystrokeSource;
class KnownFolders;
class MicrophoneProbe;
class ProcessLauncher;
class ScreenCapture;
class WindowSystem;

struct SystemPortMakers {
  std::function<std::shared_ptr<WindowSystem>()> window_system;
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  std::function<std::shared_ptr<KeystrokeSource>()> keystrokes;
  std::function<std::shared_ptr<ScreenCapture>()> screen_capture;
  std::function<std::shared_ptr<MicrophoneProbe>()> microphone_probe;
  std::function<std::shared_ptr<ProcessLauncher>()> process_launcher;
  std::function<std::shared_ptr<AudioHost>()> audio_host;
  std::function<std::shared_ptr<CredentialStore>()> credential_store;
  std::function<std::shared_ptr<DesktopNotifier>()> desktop_notifier;
  std::function<std::shared_ptr<const KnownFolders>()> known_folders;
};

// Safe from any thread.
void set_system_port_makers(SystemPortMakers makers);
SystemPortMakers system_port_makers();

// The instance `pick` makes, or null when no maker is installed.
template <class T, class Pick>
std::shared_ptr<T> make_system_port(Pick pick) {
  auto makers = system_port_makers();
  auto& make = pick(makers);
  return make ? make() : nullptr;
}

}  // namespace tv::port
