// CPU cost of the whole dictation capture pipeline per second of audio:
// 48 kHz stereo float buffers handed over to the capture thread,
// through the downmix, the resampler, the level meter, the Opus encoder and
// the journal (the capture and journal threads included, by measuring the
// process's CPU time). The buffers come at the sound server's pace, one
// buffer's length of real time, so every wake-up a buffer causes is counted. The counter
// `pct_of_core` is the share of one core that real-time capture takes.
//
// The goal is a pipeline that costs no more than opusenc encoding the same
// audio (16 kHz mono, the same bitrate). The peers run in the same process
// run, so their figures are comparable:
// - BM_OpusencSameAudio: opusenc (opus-tools) on a 16 kHz mono 16-bit file of
//   the same signal (argument 0) or fed it through a pipe at the real pace,
//   its child CPU time per second of audio (skipped when opusenc is not
//   installed);
// - BM_LibopusAlone: our encoder on the same 16 kHz frames, nothing else;
// - BM_SoxOpusencRecorder: `sox | opusenc` fed the pipeline's own 48 kHz
//   stereo buffers at the same pace, the like-for-like recorder.
// A peer fed through a pipe also reports its feeding thread's share
// (`feeder_pct`) and the sum (`with_feeder_pct`), the figure to set beside
// the pipeline's, which includes the thread that delivers its buffers.
// BM_DeviceDeliveryAlone times the delivering side alone (see there).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>

#include "audio/mic_capture.h"
#include "audio/opus_frame_encoder.h"
#include "audio/resampler.h"
#include "opusenc_peer.h"
#include "port/testing/fake_audio_input.h"

namespace {

namespace fs = std::filesystem;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU time `cpu` spent on `seconds` of audio per iteration, as the
// counters every figure here is read by.
void report_cpu_per_audio_second(benchmark::State& state, double cpu, int seconds) {
  const double audio_secs = seconds * static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / audio_secs;
  state.counters["pct_of_core"] = cpu * 100.0 / audio_secs;
}

// A peer fed at the real pace: its feeding thread's share of a core, and the
// peer's with it (a live source's side, as the pipeline's device delivery).
void report_feeder(benchmark::State& state, double cpu, double feeder, int seconds) {
  const double audio_secs = seconds * static_cast<double>(state.iterations());
  state.counters["feeder_pct"] = feeder * 100.0 / audio_secs;
  state.counters["with_feeder_pct"] = (cpu + feeder) * 100.0 / audio_secs;
}

// One second of a voice-like signal (two tones and a little noise) in
// buffers of `ms` milliseconds (a divisor of 1000) of 48 kHz stereo.
std::vector<std::vector<float>> device_second(std::size_t ms = 10) {
  const std::size_t frames = 48 * ms;
  std::vector<std::vector<float>> buffers(1000 / ms, std::vector<float>(2 * frames));
  std::uint32_t x = 1;
  for (std::size_t b = 0; b < buffers.size(); ++b)
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(b * frames + i) / 48000.0;
      x = x * 1664525u + 1013904223u;
      const float noise = static_cast<float>(x >> 9) / 8388608.0f - 0.5f;
      const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                         0.2 * std::sin(2 * std::numbers::pi * 1250 * t)) +
                      0.05f * noise;
      buffers[b][2 * i] = v;
      buffers[b][2 * i + 1] = v * 0.9f;
    }
  return buffers;
}

// What the pipeline hands its encoder for `seconds` of those buffers: the
// mono mix resampled to 16 kHz by the pipeline's own resampler.
std::vector<float> encoder_input(int seconds) {
  const auto buffers = device_second();
  tv::Resampler r = tv::new_resampler(48000, tv::kCaptureRate);
  std::vector<float> out, mono;
  for (int s = 0; s < seconds; ++s)
    for (const auto& b : buffers) {
      mono.clear();
      for (std::size_t i = 0; i + 1 < b.size(); i += 2) mono.push_back((b[i] + b[i + 1]) * 0.5f);
      const auto part = tv::resample_chunk(r, mono);
      out.insert(out.end(), part.begin(), part.end());
    }
  return out;
}

fs::path scratch_dir(const char* what) {
  return fs::temp_directory_path() /
         (std::string("talvoruna-bench-") + what + "-" + std::to_string(::getpid()));
}

// Hands `seconds` of `buffers` (each `ms` long) to the host's stream, one
// buffer's length of real time apart, as the sound server's thread does.
void deliver_at_pace(tv::port::FakeAudioHost& host, const std::vector<std::vector<float>>& buffers,
                     std::size_t ms, int seconds) {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int s = 0; s < seconds; ++s)
    for (auto& b : buffers) {
      host.deliver_f32(b);
      next.tv_nsec += static_cast<long>(ms) * 1'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

// The argument is the device's buffer length in milliseconds: 10, what our
// PulseAudio streams ask for (and a common period of sound servers), and 40
// for comparison: longer buffers save wake-ups, but a PulseAudio monitor
// asked for 40 ms fragments loses one of them where playback starts.
void BM_CapturePipelinePerAudioSecond(benchmark::State& state) {
  const fs::path dir = scratch_dir("capture");
  auto host = std::make_shared<tv::port::FakeAudioHost>();  // 48 kHz, 2 channels, F32
  const auto ms = static_cast<std::size_t>(state.range(0));
  const auto buffers = device_second(ms);

  const int seconds = 5;
  double cpu = 0;
  for (auto _ : state) {
    auto audio = tv::new_audio_state();
    if (!tv::start_mic_capture(audio, std::string("en"), {host, dir / "recordings"}).ok()) {
      state.SkipWithError("capture did not start");
      break;
    }
    double c0 = process_cpu_seconds();
    deliver_at_pace(*host, buffers, ms, seconds);
    auto got = tv::stop_mic_capture(audio);  // waits for the journal's last write and sync
    cpu += process_cpu_seconds() - c0;
    benchmark::DoNotOptimize(got);
  }
  report_cpu_per_audio_second(state, cpu, seconds);
  fs::remove_all(dir);
}
BENCHMARK(BM_CapturePipelinePerAudioSecond)
    ->Arg(10)
    ->Arg(40)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The sound server's side alone: the same buffers at the same pace, handed
// to a stream whose callback drops them. Not a peer but the floor under the
// pipeline's figure: the wake-ups of the thread that delivers the buffers,
// which the pipeline's process pays in any case (a paced peer's feeder, its
// counterpart, is reported as `feeder_pct`).
void BM_DeviceDeliveryAlone(benchmark::State& state) {
  auto host = std::make_shared<tv::port::FakeAudioHost>();  // 48 kHz, 2 channels, F32
  const auto ms = static_cast<std::size_t>(state.range(0));
  const auto buffers = device_second(ms);
  const int seconds = 5;
  double cpu = 0;
  for (auto _ : state) {
    auto device = host->default_input_device();
    auto config = device->default_input_config();
    auto stream = device->build_input_stream(
        *config, [](const tv::port::InputBuffer& b) { benchmark::DoNotOptimize(b.data); },
        [](const std::string&) {});
    if (!stream) {
      state.SkipWithError("no stream");
      break;
    }
    const double c0 = process_cpu_seconds();
    deliver_at_pace(*host, buffers, ms, seconds);
    cpu += process_cpu_seconds() - c0;
  }
  report_cpu_per_audio_second(state, cpu, seconds);
}
BENCHMARK(BM_DeviceDeliveryAlone)->Arg(10)->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);

// Our encoder alone on the pipeline's 16 kHz frames. Argument 0: as fast as
// it goes. Argument n: n frames at a time, each burst at its real time (one
// every n * 20 ms, the thread asleep in between), as a capture thread
// that encodes n frames per wake-up: the codec's cost on a cold cache.
void BM_LibopusAlone(benchmark::State& state) {
  const auto burst = static_cast<std::size_t>(state.range(0));
  const int seconds = burst == 0 ? 30 : 5;
  const auto input = encoder_input(seconds);
  double cpu = 0;
  for (auto _ : state) {
    auto enc = tv::OpusFrameEncoder::create();
    if (!enc) {
      state.SkipWithError(enc.error().c_str());
      break;
    }
    const double c0 = process_cpu_seconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    std::array<std::int16_t, tv::kFrameSamples> pcm;
    std::size_t frames = 0;
    for (std::size_t at = 0; at + tv::kFrameSamples <= input.size(); at += tv::kFrameSamples) {
      for (std::size_t i = 0; i < tv::kFrameSamples; ++i) pcm[i] = tv::to_pcm16(input[at + i]);
      auto packet = enc->encode(pcm);
      benchmark::DoNotOptimize(packet);
      if (burst != 0 && ++frames % burst == 0) {
        next.tv_nsec += static_cast<long>(burst) * 20'000'000;
        while (next.tv_nsec >= 1'000'000'000) {
          next.tv_nsec -= 1'000'000'000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    }
    cpu += process_cpu_seconds() - c0;
  }
  report_cpu_per_audio_second(state, cpu, seconds);
}
BENCHMARK(BM_LibopusAlone)
    ->Arg(0)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Runs `peer` (one run of a peer on `seconds` of audio) once per iteration
// and reports its CPU per second of audio, its feeding thread's apart.
template <class Peer>
void time_peer(benchmark::State& state, int seconds, const fs::path& dir, const char* failed,
               Peer&& peer) {
  double cpu = 0, feeder = 0;
  for (auto _ : state) {
    std::optional<bench::PeerCpu> took = peer();
    if (!took) {
      state.SkipWithError(failed);
      break;
    }
    cpu += took->child;
    feeder += took->feeder;
  }
  report_cpu_per_audio_second(state, cpu, seconds);
  report_feeder(state, cpu, feeder, seconds);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// opusenc on the same 16 kHz mono audio at the pipeline's bitrate (see
// opusenc_peer.h). Argument 0: 30 s read from a file as fast as it goes.
// Argument n: 5 s fed through a pipe n milliseconds at a time at the real
// pace, as a live source would feed it.
void BM_OpusencSameAudio(benchmark::State& state) {
  const auto chunk_ms = static_cast<std::size_t>(state.range(0));
  const int seconds = chunk_ms == 0 ? 30 : 5;
  const fs::path dir = scratch_dir("opusenc");
  std::vector<std::int16_t> pcm;
  for (float v : encoder_input(seconds)) pcm.push_back(tv::to_pcm16(v));
  time_peer(state, seconds, dir, "opusenc did not run (is opus-tools installed?)", [&] {
    return bench::opusenc_cpu(pcm, tv::kOpusBitrate / 1000, chunk_ms, dir);
  });
}
BENCHMARK(BM_OpusencSameAudio)
    ->Arg(0)
    ->Arg(10)
    ->Arg(40)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A recorder of the standard tools on the pipeline's own input: the same
// 48 kHz stereo buffers, `ms` at a time at the real pace, into
// `sox | opusenc` (mix-down, resampling to 16 kHz mono, encoding at the same
// bitrate; see opusenc_peer.h). The like-for-like peer of
// BM_CapturePipelinePerAudioSecond: `with_feeder_pct` counts the feeding
// thread as the pipeline's figure counts its device delivery.
void BM_SoxOpusencRecorder(benchmark::State& state) {
  const auto ms = static_cast<std::size_t>(state.range(0));
  const int seconds = 5;
  const fs::path dir = scratch_dir("recorder");
  std::vector<float> f32;
  const auto buffers = device_second(ms);
  for (int s = 0; s < seconds; ++s)
    for (const auto& b : buffers) f32.insert(f32.end(), b.begin(), b.end());
  time_peer(state, seconds, dir, "sox | opusenc did not run (are sox and opus-tools installed?)",
            [&] { return bench::sox_opusenc_recorder_cpu(f32, tv::kOpusBitrate / 1000, ms, dir); });
}
BENCHMARK(BM_SoxOpusencRecorder)->Arg(10)->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
