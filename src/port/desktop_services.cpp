// The process-wide port instances: the system's, created when first asked
// for, unless a test installed its own.
#include "port/clipboard.h"
#include "port/keystrokes.h"
#include "port/microphone_state.h"
#include "port/port_slot.h"
#include "port/process_launcher.h"
#include "port/screen_capture.h"
#include "port/system_ports.h"
#include "port/window_system.h"

namespace tv::port {

namespace {

// One slot for each port, shared by the whole process. The getters below pass their slot a factory
// for the system's implementation; the setters store a given instance instead.
PortSlot<WindowSystem> g_windows;
PortSlot<Clipboard> g_clipboard;
PortSlot<KeystrokeSource> g_keys;
PortSlot<ScreenCapture> g_screen;
PortSlot<MicrophoneProbe> g_mic;
PortSlot<ProcessLauncher> g_launcher;

}  // namespace

std::shared_ptr<WindowSystem> window_system() {
  // The slot receives a factory and decides when to run it, so this line alone creates nothing.
  return g_windows.get([] {
    // The selector names which member of the system's set of ports to use. Its `-> auto&` matters:
    // without it the lambda would return a copy of the member instead of the member itself.
    return make_system_port<WindowSystem>([](auto& m) -> auto& { return m.window_system; });
  });
}
void set_window_system(std::shared_ptr<WindowSystem> s) { g_windows.set(std::move(s)); }

std::shared_ptr<Clipboard> clipboard() {
  return g_clipboard.get(
      [] { return make_system_port<Clipboard>([](auto& m) -> auto& { return m.clipboard; }); });
}
// A caller that already holds the earlier clipboard keeps it alive through its own shared_ptr, so
// a swap does not pull it away in mid-use.
void set_clipboard(std::shared_ptr<Clipboard> c) { g_clipboard.set(std::move(c)); }

std::shared_ptr<KeystrokeSource> keystroke_source() {
  return g_keys.get([] {
    return make_system_port<KeystrokeSource>([](auto& m) -> auto& { return m.keystrokes; });
  });
}
void set_keystroke_source(std::shared_ptr<KeystrokeSource> s) { g_keys.set(std::move(s)); }

std::shared_ptr<ScreenCapture> screen_capture() {
  return g_screen.get([] {
    return make_system_port<ScreenCapture>([](auto& m) -> auto& { return m.screen_capture; });
  });
}
void set_screen_capture(std::shared_ptr<ScreenCapture> c) { g_screen.set(std::move(c)); }

std::shared_ptr<MicrophoneProbe> microphone_probe() {
  return g_mic.get([] {
    return make_system_port<MicrophoneProbe>([](auto& m) -> auto& { return m.microphone_probe; });
  });
}
void set_microphone_probe(std::shared_ptr<MicrophoneProbe> p) { g_mic.set(std::move(p)); }

std::shared_ptr<ProcessLauncher> process_launcher() {
  return g_launcher.get([] {
    return make_system_port<ProcessLauncher>([](auto& m) -> auto& { return m.process_launcher; });
  });
}
void set_process_launcher(std::shared_ptr<ProcessLauncher> l) { g_launcher.set(std::move(l)); }

}  // namespace tv::port
