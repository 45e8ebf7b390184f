// The dictation key on a Wayland desktop beside the same key on X11, in one
// run, each the median of 10 presses to the first captured audio frame:
// - binding: a user's Ctrl+J on headless sway (a virtual keyboard), whose
//   `bindsym --no-repeat` runs `talvoruna-key dictation-down`; that hands
//   the link talvoruna://key/dictation-down to the running instance's
//   single-instance socket, whose listener feeds the key machine, and the
//   capture starts;
// - binding_program: the same with Ctrl+K, whose binding starts the program
//   itself with the link (it loads every window library first);
// - x11: an XTest Ctrl+Super under Xvfb heard by the X11 key hook.
// Both end at the first buffer of the PulseAudio null sink's monitor
// reaching the capture (its level event). Each press is let go at once, so
// the recording is too short to be sent anywhere.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/compositor_bindings.h"
#include "app/single_instance.h"
#include "dictation/dictation.h"
#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "port/linux/x11_key_hook.h"
#include "port/page_bridge.h"
#include "support/dictation_env.h"
#include "support/process_defaults.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/x_session.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const bool kBindingBenchDefaults = (tv::test::install_process_defaults(), true);

using namespace std::chrono;
using namespace tv;
using namespace tv::dictation;

struct FirstAudio {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<steady_clock::time_point> at;
  void mark() {
    std::lock_guard lock(mu);
    if (!at) at = steady_clock::now();
    cv.notify_all();
  }
  bool wait(milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [this] { return at.has_value(); });
  }
  void reset() {
    std::lock_guard lock(mu);
    at.reset();
  }
};

class FirstLevelEvents final : public port::PageEvents {
 public:
  FirstAudio first;
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage& m) override {
    if (m.event() == "audio-level") first.mark();
  }
  void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void wait_idle(Dictation& road) {
  std::this_thread::sleep_for(100ms);
  while (road.flags()->transcribing_active.load() || road.flags()->recording_active.load())
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
}

void BM_BindingPressToFirstAudioBesideX11(benchmark::State& state) {
  testing::XSession x(
      testing::XSession::Options{.width = 640, .height = 480, .window_manager = false});
  testing::PulseServer pulse;
  testing::TempDir dir;
  const std::filesystem::path runtime = dir / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const std::string run_env = "exec env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR='" + runtime.string();
  const std::string helper = (dir / "binding-helper").string();
  testing::write_text(helper, "#!/bin/sh\n" + run_env + "' '" TALVORUNA_KEY "' \"$@\"\n");
  ::chmod(helper.c_str(), 0755);
  const std::string program = (dir / "binding-program").string();
  testing::write_text(program, "#!/bin/sh\n" + run_env + "' '" TALVORUNA_PROGRAM "' \"$@\"\n");
  ::chmod(program.c_str(), 0755);
  testing::WaylandSession wl(testing::WaylandSession::Options{
      {"bindsym --no-repeat Ctrl+j exec '" + helper + "' dictation-down",
       "bindsym --release Ctrl+j exec '" + helper + "' dictation-up",
       "bindsym --no-repeat Ctrl+k exec '" + program + "' talvoruna://key/dictation-down",
       "bindsym --release Ctrl+k exec '" + program + "' talvoruna://key/dictation-up"},
      false});
  if (x.display().empty() || !pulse.running() || !wl.problem().empty()) {
    state.SkipWithError("no Xvfb, PulseAudio or sway");
    return;
  }
  const std::string tone = (dir / "tone.wav").string();
  if (std::system(("sox -n -r 48000 -c 2 '" + tone + "' synth 120 sine 440 vol 0.3").c_str()) !=
      0) {
    state.SkipWithError("sox failed");
    return;
  }
  testing::ChildProcess player({"paplay", "--latency-msec=10", "--server=" + pulse.server(),
                                "--device=" + pulse.sink(), tone},
                               {});

  // The running instance: its single-instance socket feeds the bindings.
  app::CompositorBindings bindings([]() -> port::GlobalShortcuts* { return nullptr; },
                                   std::make_shared<InlineRunner>(), [](std::string_view) {});
  app::SingleInstanceOptions options;
  options.dir = runtime / "com.talvoruna.desktop";
  if (!app::ensure_private_dir(options.dir)) {
    state.SkipWithError("no single-instance folder");
    return;
  }
  auto instance = app::SingleInstance::acquire(options, app::LaunchInfo{});
  if (!instance || !*instance) {
    state.SkipWithError("the single-instance socket is taken");
    return;
  }
  (*instance)->listen([&bindings](app::LaunchInfo launch) { (void)bindings.take(launch); });

  auto events = std::make_shared<FirstLevelEvents>();
  Settings settings = default_settings();
  DictationEnv env;
  env.clock = &real_clock();
  env.log = [](std::string_view) {};
  env.load_settings = [&] { return settings; };
  env.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>(SecretText("bench-token"));
  };
  env.mic_denied = [] { return false; };
  env.capture =
      CaptureEnv{port::make_pulse_audio_host(pulse.server()), dir / "recordings", nullptr};
  env.capture.events = events;
  const std::string display = x.display();
  Dictation road(testing::with_stand_ins(env), [&bindings, display] {
    return bindings.key_hook(port::native::make_x11_key_hook(display), true);
  });
  road.start();
  auto keyboard = port::native::wayland_virtual_keyboard_source(wl.socket());
  Display* dpy = XOpenDisplay(display.c_str());
  if (!keyboard || !dpy) {
    state.SkipWithError("no keyboard on sway or Xvfb");
    return;
  }
  auto keys = std::move(keyboard->create()).value();
  const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode super = XKeysymToKeycode(dpy, XK_Super_L);
  std::this_thread::sleep_for(1s);  // the hook is listening, the sink is running

  std::vector<double> binding_ms, program_ms, x11_ms;
  for (auto _ : state) {
    int misses = 0;
    for (auto [key, out] : {std::pair{U'j', &binding_ms}, std::pair{U'k', &program_ms}}) {
      while (out->size() < 10 && misses <= 3) {
        events->first.reset();
        (void)keys->key_down(port::Key::control());
        std::this_thread::sleep_for(30ms);
        const auto pressed = steady_clock::now();
        (void)keys->key_down(port::Key::typing(key));
        const bool heard = events->first.wait(5s);
        (void)keys->key_up(port::Key::typing(key));
        (void)keys->key_up(port::Key::control());
        if (heard)
          out->push_back(duration<double, std::milli>(*events->first.at - pressed).count());
        else
          ++misses;
        wait_idle(road);
      }
    }
    while (x11_ms.size() < 10 && misses <= 9) {
      events->first.reset();
      XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
      XFlush(dpy);
      std::this_thread::sleep_for(30ms);
      const auto pressed = steady_clock::now();
      XTestFakeKeyEvent(dpy, super, True, CurrentTime);
      XFlush(dpy);
      const bool heard = events->first.wait(5s);
      XTestFakeKeyEvent(dpy, super, False, CurrentTime);
      XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
      XFlush(dpy);
      if (heard)
        x11_ms.push_back(duration<double, std::milli>(*events->first.at - pressed).count());
      else
        ++misses;
      wait_idle(road);
    }
    if (misses > 9) state.SkipWithError("presses without audio");
  }
  XCloseDisplay(dpy);
  road.stop();
  if (!binding_ms.empty()) {
    state.counters["binding_median_ms"] = median_of(binding_ms);
    state.counters["binding_max_ms"] = *std::max_element(binding_ms.begin(), binding_ms.end());
  }
  if (!program_ms.empty()) {
    state.counters["binding_program_median_ms"] = median_of(program_ms);
    state.counters["binding_program_max_ms"] =
        *std::max_element(program_ms.begin(), program_ms.end());
  }
  if (!x11_ms.empty()) {
    state.counters["x11_median_ms"] = median_of(x11_ms);
    state.counters["x11_max_ms"] = *std::max_element(x11_ms.begin(), x11_ms.end());
  }
}
BENCHMARK(BM_BindingPressToFirstAudioBesideX11)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
