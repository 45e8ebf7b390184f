// CPU cost of the whole dictation capture pipeline per second of audio:
// 48 kHz stereo float buffers of 10 ms handed over to the capture thread,
// through the downmix, the resampler, the level meter, the Opus encoder and
// the journal (the capture and journal threads included, by measuring the
// process's CPU time). The buffers come at the sound server's pace, one
// every 10 ms of real time, so every wake-up a buffer causes is counted. The counter
// `pct_of_core` is the share of one core that real-time capture takes (the
// goal is at most 1).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <numbers>

#include "audio/mic_capture.h"
#include "port/testing/fake_audio_input.h"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_CapturePipelinePerAudioSecond(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir =
      fs::temp_directory_path() / ("talvoruna-bench-capture-" + std::to_string(::getpid()));
  auto host = std::make_shared<tv::port::FakeAudioHost>();  // 48 kHz, 2 channels, F32

  // One second of a voice-like signal: two tones and a little noise.
  std::vector<std::vector<float>> buffers(100, std::vector<float>(960));
  std::uint32_t x = 1;
  for (std::size_t b = 0; b < buffers.size(); ++b)
    for (std::size_t i = 0; i < 480; ++i) {
      double t = static_cast<double>(b * 480 + i) / 48000.0;
      x = x * 1664525u + 1013904223u;
      float noise = static_cast<float>(x >> 9) / 8388608.0f - 0.5f;
      float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                   0.2 * std::sin(2 * std::numbers::pi * 1250 * t)) +
                0.05f * noise;
      buffers[b][2 * i] = v;
      buffers[b][2 * i + 1] = v * 0.9f;
    }

  const int seconds = 5;
  double cpu = 0;
  for (auto _ : state) {
    auto audio = tv::new_audio_state();
    if (!tv::start_mic_capture(audio, std::string("en"), {host, dir / "recordings"}).ok()) {
      state.SkipWithError("capture did not start");
      break;
    }
    double c0 = process_cpu_seconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int s = 0; s < seconds; ++s)
      for (auto& b : buffers) {
        host->deliver_f32(b);
        next.tv_nsec += 10'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
          next.tv_nsec -= 1'000'000'000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    auto got = tv::stop_mic_capture(audio);  // waits for the journal's last write and sync
    cpu += process_cpu_seconds() - c0;
    benchmark::DoNotOptimize(got);
  }
  double audio_secs = seconds * static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / audio_secs;
  state.counters["pct_of_core"] = cpu * 100.0 / audio_secs;
  fs::remove_all(dir);
}
BENCHMARK(BM_CapturePipelinePerAudioSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
