// The resampler's speed from 48 kHz to 16 kHz on a 10-minute signal, against
// sox doing the same conversion in the same run. sox reads and writes raw
// 32-bit floats in a memory-backed folder (/dev/shm), so its time is the
// resampling and not a disk or a WAV parser; our side converts the same
// samples in memory, in the 10 ms chunks the capture delivers.
//
// Counters: `x_sox_speed` is our speed as a multiple of sox's (median of the
// interleaved runs, in CPU time: ours on this thread, sox's as its process's
// user and system time; the goal is at least 1.3). Beside it, each filter's
// stop-band attenuation measured the same way on both: tones from 8.6 kHz
// up to 23 kHz are converted and the loudest one that comes through, in dB
// below its input, is the figure (`ours_stopband_db`, `sox_stopband_db`).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "audio/resampler.h"

namespace {

namespace fs = std::filesystem;

// Runs a command; `cpu_s` gets the CPU time (user + system) the child used,
// so a loaded machine changes both sides' figures alike.
int run(std::vector<std::string> argv, double* cpu_s = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (cpu_s)
    *cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path memory_folder() {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("talvoruna-bench-resampler-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void write_floats(const fs::path& path, const std::vector<float>& v) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(v.data()),
            static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

std::vector<std::string> sox_48k_to_16k(const fs::path& in, const fs::path& out) {
  return {"sox",       "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "48000",
          in.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000",
          out.string()};
}

std::vector<float> ours_48k_to_16k(const std::vector<float>& in) {
  auto r = tv::new_resampler(48000, 16000);
  std::vector<float> out;
  out.reserve(in.size() / 3 + 16);
  for (std::size_t i = 0; i < in.size(); i += 480) {
    std::size_t n = std::min<std::size_t>(480, in.size() - i);
    auto part = tv::resample_chunk(r, {in.data() + i, n});
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

double rms(const std::vector<float>& v, std::size_t skip) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < v.size(); ++i, ++n) sum += double(v[i]) * v[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

std::vector<float> tone(double freq, std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * double(i) / 48000.0));
  return v;
}

double db(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -300; }

// The weakest attenuation over the stop band, in dB (positive: how far below
// the input the loudest leak stays).
template <typename Convert>
double stop_band_db(Convert convert) {
  double worst = -1e9;
  for (double f = 8600; f <= 23000; f += 400) {
    auto in = tone(f, 48000);
    auto out = convert(in);
    worst = std::max(worst, db(rms(out, 400) / rms(in, 0)));
  }
  return -worst;
}

double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Resample48kTo16kVsSox(benchmark::State& state) {
  const fs::path dir = memory_folder();
  const fs::path in_path = dir / "in.f32";
  const fs::path out_path = dir / "out.f32";
  std::vector<float> samples(48000 * 600);
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (auto& s : samples) s = noise(gen);
  write_floats(in_path, samples);

  std::vector<double> ours, sox, ratio;
  std::size_t produced = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const double t0 = thread_cpu_s();
      auto out = ours_48k_to_16k(samples);
      const double t1 = thread_cpu_s();
      benchmark::DoNotOptimize(out.data());
      produced = out.size();
      double sox_cpu = 0;
      if (run(sox_48k_to_16k(in_path, out_path), &sox_cpu) != 0) {
        state.SkipWithError("sox failed");
        fs::remove_all(dir);
        return;
      }
      ours.push_back(t1 - t0);
      sox.push_back(sox_cpu);
      ratio.push_back(sox.back() / ours.back());
      std::printf("round %d: ours %.3f s, sox %.3f s, x%.2f\n", round, ours.back(), sox.back(),
                  ratio.back());
    }
  }
  const double ours_db = stop_band_db(ours_48k_to_16k);
  const double sox_db = stop_band_db([&](const std::vector<float>& in) {
    write_floats(in_path, in);
    run(sox_48k_to_16k(in_path, out_path));
    return read_floats(out_path);
  });
  state.counters["ours_s"] = median(ours);
  state.counters["sox_s"] = median(sox);
  state.counters["x_sox_speed"] = median(ratio);
  state.counters["x_realtime"] = 600.0 / median(ours);
  state.counters["outputs"] = static_cast<double>(produced);
  state.counters["ours_stopband_db"] = ours_db;
  state.counters["sox_stopband_db"] = sox_db;
  fs::remove_all(dir);
}
BENCHMARK(BM_Resample48kTo16kVsSox)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
