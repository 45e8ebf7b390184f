// The resampler's speed from 48 kHz to 16 kHz on a 10-minute file, against
// sox converting the same file, in one run. The counter `x_sox_speed` is our
// speed as a multiple of sox's (the goal is at least 0.5).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/resampler.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The samples of a 16-bit mono WAV written by sox (header of 44 bytes).
std::vector<float> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

void BM_Resample48kTo16kVsSox(benchmark::State& state) {
  fs::path dir =
      fs::temp_directory_path() / ("talvoruna-bench-resampler-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto in = dir / "in.wav";
  auto out = dir / "out.wav";
  if (run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", in.string(), "synth", "600",
           "pinknoise", "vol", "0.3"}) != 0) {
    state.SkipWithError("sox could not make the input");
    fs::remove_all(dir);
    return;
  }
  auto samples = read_wav(in);
  double ours = 0, sox = 0;
  std::size_t produced = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = tv::new_resampler(48000, 16000);
    produced = 0;
    for (std::size_t i = 0; i < samples.size(); i += 480) {
      std::size_t n = std::min<std::size_t>(480, samples.size() - i);
      auto part = tv::resample_chunk(r, {samples.data() + i, n});
      produced += part.size();
      benchmark::DoNotOptimize(part.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    run({"sox", in.string(), "-r", "16000", out.string()});
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t1 - t0).count();
    sox += Seconds(t2 - t1).count();
  }
  state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
  state.counters["sox_s"] = sox / static_cast<double>(state.iterations());
  state.counters["x_sox_speed"] = sox / ours;
  state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / ours;
  state.counters["outputs"] = static_cast<double>(produced);
  fs::remove_all(dir);
}
BENCHMARK(BM_Resample48kTo16kVsSox)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
