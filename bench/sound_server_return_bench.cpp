// From a sound server back to the first resumed buffer: a capture stream is
// open on a private server (PulseAudio, or PipeWire with its Pulse server),
// the server is killed and started again, and the time from the moment it
// answers again until the stream's data callback runs with the first
// buffer after the gap is the figure (ms; the mean of the iterations, with
// the longest as "worst_ms"). The stream's back-off (100 ms doubling to
// 2 s) is in it: the server's restart usually outlasts the first tries.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "port/audio_input.h"
#include "port/linux/linux_desktop.h"
#include "support/pulse_server.h"

namespace {

using tv::testing::SoundServerKind;

bool sound_server_tools_here(SoundServerKind kind) {
  const char* check = kind == SoundServerKind::PulseAudio
                          ? "command -v pulseaudio >/dev/null 2>&1"
                          : "command -v pipewire >/dev/null 2>&1 && command -v wireplumber "
                            ">/dev/null 2>&1 && command -v pipewire-pulse >/dev/null 2>&1";
  return std::system(check) == 0;
}

void BM_ServerBackToFirstBuffer(benchmark::State& state, SoundServerKind kind) {
  if (!sound_server_tools_here(kind)) {
    state.SkipWithError("the sound server is not installed");
    return;
  }
  tv::testing::PulseServer::Options options;
  options.kind = kind;
  tv::testing::PulseServer server(options);
  if (!server.running()) {
    state.SkipWithError(server.start_error().c_str());
    return;
  }
  auto host = tv::port::make_pulse_audio_host(server.server());
  auto device = host->default_input_device();
  if (!device) {
    state.SkipWithError("no default input");
    return;
  }
  auto config = device->default_input_config();
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t buffers = 0;
  auto stream = device->build_input_stream(
      *config,
      [&](const tv::port::InputBuffer&) {
        {
          std::lock_guard lock(mu);
          ++buffers;
        }
        cv.notify_all();
      },
      [](const std::string&) {});
  if (!stream || !(*stream)->play()) {
    state.SkipWithError("the stream did not open");
    return;
  }
  double worst = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    {
      std::unique_lock lock(mu);
      const std::uint64_t before = buffers;
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return buffers > before; });
    }
    server.kill(SIGKILL);
    if (!server.start()) {
      state.SkipWithError(server.start_error().c_str());
      return;
    }
    const auto back = std::chrono::steady_clock::now();
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mu);
      seen = buffers;
    }
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return buffers > seen; })) {
      state.SkipWithError("no buffer after the restart");
      return;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count();
    state.SetIterationTime(ms / 1000.0);
    worst = std::max(worst, ms);
    total += ms;
    ++runs;
  }
  state.counters["mean_ms"] = runs ? total / runs : 0;
  state.counters["worst_ms"] = worst;
}

BENCHMARK_CAPTURE(BM_ServerBackToFirstBuffer, PulseAudio, SoundServerKind::PulseAudio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK_CAPTURE(BM_ServerBackToFirstBuffer, PipeWire, SoundServerKind::PipeWire)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
