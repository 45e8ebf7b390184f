/*
 * Ties each port to its slot and its maker. A getter hands the maker to PortSlot::get, which
 * returns the instance held or makes one; a setter replaces what the slot holds. Each slot has its
 * own lock, so making one port does not hold up callers of another.
 */
#include "port/ports.h"

#include <utility>

#include "port/audio_input.h"
#include "port/clipboard.h"
#include "port/credential_store.h"
#include "port/desktop_notifier.h"
#include "port/keystrokes.h"
#include "port/microphone_state.h"
#include "port/process_launcher.h"
#include "port/screen_capture.h"
#include "port/window_system.h"

namespace tv::port {

// makers_ is const from here on, which lets the getters read it from any thread without a lock.
Ports::Ports(SystemPortMakers makers) : makers_(std::move(makers)) {}

// The maker runs under the slot's lock, so it must not ask for this same port: std::mutex is not
// recursive.
std::shared_ptr<WindowSystem> Ports::window_system() {
  return window_system_.get(makers_.window_system);
}
// Setting null empties the slot, and the next getter call turns to the maker again.
void Ports::set_window_system(std::shared_ptr<WindowSystem> s) { window_system_.set(std::move(s)); }

// Callers must expect null, either from an empty maker or from one that could not deliver.
std::shared_ptr<Clipboard> Ports::clipboard() { return clipboard_.get(makers_.clipboard); }
void Ports::set_clipboard(std::shared_ptr<Clipboard> c) { clipboard_.set(std::move(c)); }

std::shared_ptr<KeystrokeSource> Ports::keystroke_source() {
  return keystrokes_.get(makers_.keystrokes);
}
void Ports::set_keystroke_source(std::shared_ptr<KeystrokeSource> s) {
  keystrokes_.set(std::move(s));
}

std::shared_ptr<ScreenCapture> Ports::screen_capture() {
  return screen_capture_.get(makers_.screen_capture);
}
void Ports::set_screen_capture(std::shared_ptr<ScreenCapture> c) {
  screen_capture_.set(std::move(c));
}

std::shared_ptr<MicrophoneProbe> Ports::microphone_probe() {
  return microphone_probe_.get(makers_.microphone_probe);
}
void Ports::set_microphone_probe(std::shared_ptr<MicrophoneProbe> p) {
  microphone_probe_.set(std::move(p));
}

std::shared_ptr<ProcessLauncher> Ports::process_launcher() {
  return process_launcher_.get(makers_.process_launcher);
}
void Ports::set_process_launcher(std::shared_ptr<ProcessLauncher> l) {
  process_launcher_.set(std::move(l));
}

std::shared_ptr<AudioHost> Ports::audio_host() { return audio_host_.get(makers_.audio_host); }
void Ports::set_audio_host(std::shared_ptr<AudioHost> h) { audio_host_.set(std::move(h)); }

std::shared_ptr<CredentialStore> Ports::credential_store() {
  return credential_store_.get(makers_.credential_store);
}
void Ports::set_credential_store(std::shared_ptr<CredentialStore> s) {
  credential_store_.set(std::move(s));
}

std::shared_ptr<DesktopNotifier> Ports::desktop_notifier() {
  return desktop_notifier_.get(makers_.desktop_notifier);
}
// Takes effect with the next desktop_notifier() call; a caller that kept an earlier pointer goes
// on using that instance.
void Ports::set_desktop_notifier(std::shared_ptr<DesktopNotifier> n) {
  desktop_notifier_.set(std::move(n));
}

}  // namespace tv::port
