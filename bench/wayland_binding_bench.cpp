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
//
// And the release to the text in the window, beyond the 300 ms tail, each
// the median of 6 dictations of the whole program on headless sway (the
// fake service answers at once): the binding's `bindsym --release` runs
// `talvoruna-key dictation-up`, the program records the tail, sends,
// pastes with its own virtual keyboard, and the text is read back from
// - wayland: a native Wayland text entry;
// - x11: the same text entry as an X11 window on the compositor's XWayland.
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

#include "bench_support.h"
#include "dictation/dictation.h"
#include "fake_service/fake_service.h"
#include "port/keystrokes.h"
#include "port/linux/linux_desktop.h"
#include "port/linux/x11_key_hook.h"
#include "port/page_bridge.h"
#include "shell/compositor_bindings.h"
#include "shell/single_instance.h"
#include "support/dictation_env.h"
#include "support/process_defaults.h"
#include "support/program_home.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/wayland_session.h"
#include "support/wayland_target.h"
#include "support/x_session.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const bool kBindingBenchDefaults = (tv::test::install_process_defaults(), true);

using namespace std::chrono;
using namespace tv;
using namespace tv::dictation;

using bench::median_of;
using bench::wait_idle;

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

  auto events = std::make_shared<bench::FirstLevelEvents>();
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
        events->stamp.reset();
        (void)keys->key_down(port::Key::control());
        std::this_thread::sleep_for(30ms);
        const auto pressed = steady_clock::now();
        (void)keys->key_down(port::Key::typing(key));
        const bool heard = events->stamp.wait(5s);
        (void)keys->key_up(port::Key::typing(key));
        (void)keys->key_up(port::Key::control());
        if (heard)
          out->push_back(duration<double, std::milli>(*events->stamp.at - pressed).count());
        else
          ++misses;
        wait_idle(road);
      }
    }
    while (x11_ms.size() < 10 && misses <= 9) {
      events->stamp.reset();
      XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
      XFlush(dpy);
      std::this_thread::sleep_for(30ms);
      const auto pressed = steady_clock::now();
      XTestFakeKeyEvent(dpy, super, True, CurrentTime);
      XFlush(dpy);
      const bool heard = events->stamp.wait(5s);
      XTestFakeKeyEvent(dpy, super, False, CurrentTime);
      XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
      XFlush(dpy);
      if (heard)
        x11_ms.push_back(duration<double, std::milli>(*events->stamp.at - pressed).count());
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

void BM_ReleaseToTextInTheWaylandWindowBesideX11(benchmark::State& state) {
  namespace fs = std::filesystem;
  testing::PulseServer pulse;
  testing::start_secret_service();
  auto fake = testing::FakeService::on_trusted_port();
  if (!pulse.running() || !fake) {
    state.SkipWithError("no PulseAudio, or the fake service's port is taken");
    return;
  }
  const std::string words = "bench words";
  fake->on("POST", "/api/transcribe",
           testing::FakeReply::json(
               200, R"({"success":true,"data":{"transcript":")" + words + R"("}})"));
  testing::ProgramHome home(fake->base_url());
  // The binding's helper runs in the program's environment, known only once
  // the compositor runs: the script reads it from a file written below.
  const fs::path env_file = home.dir() / "binding-env";
  const fs::path helper = home.dir() / "talvoruna-key-binding";
  testing::write_text(helper, "#!/bin/sh\nexec env -i $(cat '" + env_file.string() + "') '" +
                                  TALVORUNA_KEY "' \"$@\"\n");
  ::chmod(helper.c_str(), 0755);
  testing::WaylandSession::Options options;
  options.config = {"bindsym --no-repeat Ctrl+j exec '" + helper.string() + "' dictation-down",
                    "bindsym --release Ctrl+j exec '" + helper.string() + "' dictation-up"};
  testing::WaylandSession wl(options);
  if (!wl.problem().empty()) {
    state.SkipWithError(("sway: " + wl.problem()).c_str());
    return;
  }
  std::vector<std::string> extra = wl.env();
  extra.push_back("PULSE_SERVER=" + pulse.server());
  const std::vector<std::string> env = home.env(wl.x_display(), extra);
  std::string env_text;
  for (const auto& kv : env) env_text += kv + "\n";
  testing::write_text(env_file, env_text);
  // A tone keeps the microphone (the null sink's monitor) delivering.
  const std::string tone = (home.dir() / "tone.wav").string();
  if (std::system(("sox -n -r 48000 -c 2 '" + tone + "' synth 600 sine 440 vol 0.3").c_str()) !=
      0) {
    state.SkipWithError("sox failed");
    return;
  }
  testing::ChildProcess player({"paplay", "--latency-msec=10", "--server=" + pulse.server(),
                                "--device=" + pulse.sink(), tone},
                               {});
  const fs::path log = home.log();
  testing::ChildProcess program({TALVORUNA_PROGRAM}, env, false, testing::ChildProcess::Env::kOnly);
  if (!testing::eventually([&] {
        return testing::read_text(log).find("[dictation-key] listener started") !=
               std::string::npos;
      })) {
    state.SkipWithError("the program did not start its key listener");
    return;
  }
  auto keyboard = port::native::wayland_virtual_keyboard_source(wl.socket());
  if (!keyboard) {
    state.SkipWithError("no virtual keyboard on sway");
    return;
  }
  auto made = keyboard->create();
  if (!made) {
    state.SkipWithError("no virtual keyboard on sway");
    return;
  }
  auto keys = std::move(made).value();

  std::vector<double> wayland_ms, x11_ms;
  for (auto _ : state) {
    int misses = 0;
    for (int i = 0; i < 12 && misses <= 3; ++i) {
      // Turn about, so both windows meet the same load.
      const bool native = i % 2 == 0;
      testing::WaylandTextEntry entry(wl, "Dictation Target", native ? "wayland" : "x11");
      if (!entry.wait_focus()) {
        ++misses;
        continue;
      }
      (void)keys->key_down(port::Key::control());
      (void)keys->key_down(port::Key::typing(U'j'));
      std::this_thread::sleep_for(1500ms);
      const auto released = steady_clock::now();
      (void)keys->key_up(port::Key::typing(U'j'));
      (void)keys->key_up(port::Key::control());
      const bool arrived = entry.wait_text(words, 20s) == words;
      const auto at = steady_clock::now();
      if (!arrived) {
        ++misses;
        continue;
      }
      (native ? wayland_ms : x11_ms)
          .push_back(duration<double, std::milli>(at - released).count() - 300.0);
    }
    if (misses > 3) state.SkipWithError("dictations whose text never arrived");
  }
  bench::report_ms(state, "wayland_window", wayland_ms);
  bench::report_ms(state, "x11_window", x11_ms);
}
BENCHMARK(BM_ReleaseToTextInTheWaylandWindowBesideX11)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
