// Latencies of the dictation road, each the median of 20 dictations:
// - release to paste: from the key release (PushToTalkStop routed) to the
//   paste keys starting on the main thread, beyond the 300 ms tail, against
//   a loopback fake service that answers at once (goal: at most 15 ms). The
//   road runs the program's own steps on disk: the recording journal, the
//   saved pending recording, the history's recent words as context and the
//   history entry, over a history file of 999 entries in a temp folder, with
//   the paste posted to a main loop of its own as the window loop runs it;
//   each dictation's history entry is durable (and its recording deleted)
//   before the next one starts, and that instant is given beside the paste;
// - key down to the first captured audio frame: an XTest Ctrl+Super under
//   Xvfb, heard by the X11 key hook, to the first buffer of the PulseAudio
//   null sink's monitor reaching the capture (goal: at most 80 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_folders.h"
#include "bench_support.h"
#include "config/stored_records.h"
#include "dictation/delivery_queue.h"
#include "dictation/dictation.h"
#include "dictation/pending_recordings.h"
#include "dictation/recording_controller.h"
#include "dictation/recording_steps.h"
#include "fake_service/fake_service.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "port/linux/linux_desktop.h"
#include "port/linux/x11_connection.h"
#include "port/linux/x11_key_hook.h"
#include "port/page_bridge.h"
#include "port/testing/fake_audio_input.h"
#include "support/dictation_env.h"
#include "support/process_defaults.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_main_loop.h"
#include "support/x_session.h"

#include <X11/extensions/XTest.h>

namespace {

// The log file and the system ports, as the program has them.
const bool kProcessDefaults = (tv::test::install_process_defaults(), true);

using namespace std::chrono;
using namespace tv;
using namespace tv::dictation;

using bench::median_of;
using bench::Stamp;

// The real clock, shifted forward on demand, so a dictation can count as
// longer than one second without waiting for it.
class ShiftedClock final : public Clock {
 public:
  SteadyTime now() const override { return steady_clock::now() + shift_.load(); }
  SystemTime system_now() const override { return system_clock::now(); }
  nanoseconds real_wait_slice(SteadyTime deadline) const override { return deadline - now(); }
  void shift(nanoseconds d) { shift_ = shift_.load() + d; }

 private:
  std::atomic<nanoseconds> shift_{nanoseconds(0)};
};

DictationEnv bench_env(const Clock& clock) {
  DictationEnv env;
  env.clock = &clock;
  env.log = [](std::string_view l) {
    if (std::getenv("BENCH_LOG"))
      std::fprintf(stderr, "%lld %.*s\n",
                   static_cast<long long>(
                       duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() %
                       100000000),
                   int(l.size()), l.data());
  };
  env.emit_all = [](const port::EventMessage&) {};
  env.notify = [](std::string_view, std::string_view) {};
  env.load_auth_token = []() -> Result<std::optional<SecretText>> {
    return std::optional<SecretText>(SecretText("bench-token"));
  };
  env.mic_denied = [] { return false; };
  return env;
}

// A history of `count` dictations, one every ten minutes up to an hour ago,
// saved as the program saves it.
Status write_history(const HistoryService& history, int count) {
  HistoryStore store = history.store();
  const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < count; ++i) {
    HistoryEntry e = store.new_entry(
        "Entry " + std::to_string(i) +
            ": a dictated paragraph of ordinary length, the kind of note or message a person "
            "speaks into the microphone and pastes into a mail, a chat or a document.",
        6.5, "en", false);
    e.timestamp = std::to_string(now - 3600 - 600LL * (count - i));
    e.id = e.timestamp + "_" + e.id.substr(e.id.find('_') + 1);
    entries.push_back(std::move(e));
  }
  return save_history_file(store.path(), entries);
}

void BM_ReleaseToPasteBeyondTheTail(benchmark::State& state) {
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // The window loop that runs the paste, apart from the delivery task.
  testing::TestMainLoop main_loop;
  testing::FakeService fake;
  fake.on("POST", "/api/transcribe",
          testing::FakeReply::json(200, R"({"success":true,"data":{"transcript":"bench words"}})"));
  ShiftedClock clock;
  port::FakeAudioHost::Script script;
  script.config = port::InputConfig{16000, 1, port::SampleFormat::F32};
  auto host = std::make_shared<port::FakeAudioHost>(script);
  Settings settings = default_settings();
  settings.api_url = fake.base_url();
  // The program's history over its configuration folder.
  auto history = std::make_shared<HistoryService>(history_folder(folders), real_clock());
  std::filesystem::create_directories(history->folder());
  if (auto st = write_history(*history, 999); !st) {
    state.SkipWithError(("history: " + st.error()).c_str());
    return;
  }
  const std::filesystem::path pending = pending_dir(folders);
  Stamp pasted;
  DictationEnv env = bench_env(clock);
  env.load_settings = [&] { return settings; };
  env.capture = CaptureEnv{host, journal_dir(folders), &clock};
  env.pending_folder = pending;
  env.record_transcription = [history](DictationText t) {
    return history->record_transcription(std::move(t.text), std::move(t.raw_text), t.duration_secs,
                                         std::move(t.language), t.recovered,
                                         std::move(t.recording_id));
  };
  env.recent_dictation_context = [history] { return history->recent_dictation_context(); };
  env.set_clipboard_text = [](const std::string&) -> Status { return {}; };
  env.send_paste_keys = [&]() -> Status {
    pasted.mark();
    return {};
  };
  Dictation road(testing::with_stand_ins(env), nullptr);
  const std::vector<float> second(16000, 0.25f);
  auto entries_with = [&](const std::string& text) {
    int n = 0;
    for (const auto& e : history->store().read())
      if (e.text == text) ++n;
    return n;
  };
  std::vector<double> ms;
  // Release to the entry durable and the recording deleted (seen within 1 ms).
  std::vector<double> durable;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      road.route_press(dictation::PressKind::start(), dictation::PressSource::FnKey);
      while (host->streams_built() <= i) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);  // the stream is open
      host->deliver_f32(second);
      host->deliver_f32(second);
      clock.shift(seconds(2));
      pasted.reset();
      const auto released = steady_clock::now();
      road.route_press(dictation::PressKind::stop(), dictation::PressSource::FnKey);
      if (!pasted.wait(10s)) {
        state.SkipWithError("no paste");
        return;
      }
      ms.push_back(duration<double, std::milli>(*pasted.at - released).count() - 300.0);
      // The entry is durable and the recording gone before the next one.
      const auto limit = steady_clock::now() + 10s;
      while (road.flags()->transcribing_active.load() || entries_with("bench words") < i + 1 ||
             !list_pending_recordings(pending).empty()) {
        if (steady_clock::now() > limit) {
          state.SkipWithError("the history entry or the recording's deletion never came");
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
      durable.push_back(duration<double, std::milli>(steady_clock::now() - released).count() -
                        300.0);
    }
  }
  road.stop();
  main_loop.drain();
  if (std::filesystem::exists(journal_dir(folders)) &&
      !std::filesystem::is_empty(journal_dir(folders))) {
    state.SkipWithError("a journal was left behind");
    return;
  }
  bench::report_ms(state, "", ms);
  state.counters["entry_durable_median_ms"] = median_of(durable);
}
BENCHMARK(BM_ReleaseToPasteBeyondTheTail)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeyDownToFirstAudioFrame(benchmark::State& state) {
  testing::XSession x(
      testing::XSession::Options{.width = 640, .height = 480, .window_manager = false});
  testing::PulseServer pulse;
  if (x.display().empty() || !pulse.running()) {
    state.SkipWithError("no Xvfb or PulseAudio");
    return;
  }
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  // A tone keeps the null sink running, as a microphone delivers all the time.
  const std::string tone = (dir / "tone.wav").string();
  if (std::system(("sox -n -r 48000 -c 2 '" + tone + "' synth 120 sine 440 vol 0.3").c_str()) !=
      0) {
    state.SkipWithError("sox failed");
    return;
  }
  testing::ChildProcess player({"paplay", "--latency-msec=10", "--server=" + pulse.server(),
                                "--device=" + pulse.sink(), tone},
                               {});
  std::this_thread::sleep_for(500ms);

  auto events = std::make_shared<bench::FirstLevelEvents>();
  Settings settings = default_settings();
  DictationEnv env = bench_env(real_clock());
  env.load_settings = [&] { return settings; };
  env.capture =
      CaptureEnv{port::make_pulse_audio_host(pulse.server()), dir / "recordings", nullptr};
  env.capture.events = events;
  const std::string display = x.display();
  Dictation road(testing::with_stand_ins(env),
                 [display] { return port::native::make_x11_key_hook(display); });
  road.start();
  Display* dpy = XOpenDisplay(display.c_str());
  const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode super = XKeysymToKeycode(dpy, XK_Super_L);
  std::this_thread::sleep_for(1s);  // the hook is listening, the sink is running
  std::vector<double> ms;
  for (auto _ : state) {
    int misses = 0;
    while (ms.size() < 20) {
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
      if (!heard && ++misses > 3) {
        state.SkipWithError("no audio after the key");
        break;
      }
      if (heard) ms.push_back(duration<double, std::milli>(*events->stamp.at - pressed).count());
      bench::wait_idle(road);
    }
  }
  XCloseDisplay(dpy);
  road.stop();
  bench::report_ms(state, "", ms);
}
BENCHMARK(BM_KeyDownToFirstAudioFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
