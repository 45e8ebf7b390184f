// The desktop ports one program (or one test) works with. Each is the one
// installed with its setter, else the system's, made by its maker when first
// asked for; a system instance that cannot be made (nullptr: no display, no
// bus) is tried again next time. A port whose maker is empty has no system
// instance. Every member may be called from any thread.
#pragma once

#include <memory>

#include "port/port_slot.h"
#include "port/system_ports.h"

namespace tv::port {

class Ports {
 public:
  explicit Ports(SystemPortMakers makers = {});
  Ports(const Ports&) = delete;
  Ports& operator=(const Ports&) = delete;

  std::shared_ptr<WindowSystem> window_system();
  void set_window_system(std::shared_ptr<WindowSystem> system);

  std::shared_ptr<Clipboard> clipboard();
  void set_clipboard(std::shared_ptr<Clipboard> clipboard);

  std::shared_ptr<KeystrokeSource> keystroke_source();
  void set_keystroke_source(std::shared_ptr<KeystrokeSource> source);

  std::shared_ptr<ScreenCapture> screen_capture();
  void set_screen_capture(std::shared_ptr<ScreenCapture> capture);

  std::shared_ptr<MicrophoneProbe> microphone_probe();
  void set_microphone_probe(std::shared_ptr<MicrophoneProbe> probe);

  std::shared_ptr<ProcessLauncher> process_launcher();
  void set_process_launcher(std::shared_ptr<ProcessLauncher> launcher);

  std::shared_ptr<AudioHost> audio_host();
  void set_audio_host(std::shared_ptr<AudioHost> host);

  std::shared_ptr<CredentialStore> credential_store();
  void set_credential_store(std::shared_ptr<CredentialStore> store);

  std::shared_ptr<DesktopNotifier> desktop_notifier();
  void set_desktop_notifier(std::shared_ptr<DesktopNotifier> notifier);

 private:
  const SystemPortMakers makers_;
  PortSlot<WindowSystem> window_system_;
  PortSlot<Clipboard> clipboard_;
  PortSlot<KeystrokeSource> keystrokes_;
  PortSlot<ScreenCapture> screen_capture_;
  PortSlot<MicrophoneProbe> microphone_probe_;
  PortSlot<ProcessLauncher> process_launcher_;
  PortSlot<AudioHost> audio_host_;
  PortSlot<CredentialStore> credential_store_;
  PortSlot<DesktopNotifier> desktop_notifier_;
};

}  // namespace tv::port
