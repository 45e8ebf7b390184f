// How a Ports makes the system's instances. The port layer knows only the
// interfaces; the program (or a test that wants the real desktop) hands the
// system's makers (port::native::system_port_makers) to its Ports. For a
// maker left empty there is no system instance.
#pragma once

#include <functional>
#include <memory>

namespace tv::port {

class AudioHost;
class Clipboard;
class CredentialStore;
class DesktopNotifier;
class KeystrokeSource;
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
};

}  // namespace tv::port
