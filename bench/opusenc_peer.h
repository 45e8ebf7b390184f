// The yardsticks of the capture benchmarks, run in the same process run as
// what they are set beside:
// - opusenc (opus-tools) encoding the same 16 kHz mono audio at the same
//   bitrate, either from a raw file as fast as it goes, or fed through a
//   pipe a chunk at a time at the real pace, as a live source feeds it (the
//   wake-ups of real time included);
// - a recorder built of the standard tools, `sox | opusenc`, fed the same
//   48 kHz stereo device buffers at the same pace: the same conversion to
//   16 kHz mono and the same encoding as the capture pipeline, without the
//   journal's durability.
// The children's own user and system time is counted, and apart from it the
// feeding thread's: a live source's side that the capture pipeline's figure
// includes too (its device delivery).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct PeerCpu {
  double child = 0;   // the peer's own processes, in CPU seconds
  double feeder = 0;  // the thread that fed it at the real pace
};

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `argv` and waits for it. With `chunk_ms` 0 the child reads what it
// needs itself; otherwise `input` goes to its standard input `chunk_bytes`
// at a time, one chunk every `chunk_ms` of real time. Nothing when it cannot
// be run or fails.
inline std::optional<PeerCpu> piped_peer_cpu(const std::vector<std::string>& argv,
                                             std::string_view input, std::size_t chunk_bytes,
                                             std::size_t chunk_ms) {
  const bool piped = chunk_ms != 0;
  int feed[2] = {-1, -1};
  if (piped && ::pipe(feed) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (piped) {
      ::dup2(feed[0], 0);
      ::close(feed[0]);
      ::close(feed[1]);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  PeerCpu cpu;
  if (piped) {
    ::close(feed[0]);
    // A child that dies early must not kill the benchmark with SIGPIPE.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGPIPE, &ignore, &before);
    const double t0 = thread_cpu_seconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    bool open = pid > 0;
    for (std::size_t at = 0; open && at < input.size(); at += chunk_bytes) {
      std::string_view rest = input.substr(at, chunk_bytes);
      while (!rest.empty()) {
        const ssize_t w = ::write(feed[1], rest.data(), rest.size());
        if (w <= 0) {
          open = false;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
      next.tv_nsec += static_cast<long>(chunk_ms) * 1'000'000;
      while (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::close(feed[1]);
    cpu.feeder = thread_cpu_seconds() - t0;
    ::sigaction(SIGPIPE, &before, nullptr);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  cpu.child = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return cpu;
}

inline std::vector<std::string> opusenc_raw16k_args(int kbps, const std::string& input,
                                                    const std::string& output) {
  return {"opusenc",      "--quiet",         "--raw",           "--raw-rate",
          "16000",        "--raw-chan",      "1",               "--raw-bits",
          "16",           "--bitrate",       std::to_string(kbps), input,
          output};
}

// opusenc on `pcm` (16 kHz mono), at `kbps`; `chunk_ms` 0 reads a file,
// otherwise a pipe is fed `chunk_ms` of audio at a time. `scratch` is a
// folder for the files.
inline std::optional<PeerCpu> opusenc_cpu(const std::vector<std::int16_t>& pcm, int kbps,
                                          std::size_t chunk_ms,
                                          const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path raw = scratch / "opusenc-in.raw", out = scratch / "opusenc-out.opus";
  const std::string_view bytes(reinterpret_cast<const char*>(pcm.data()),
                               pcm.size() * sizeof(std::int16_t));
  if (chunk_ms == 0) {
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return std::nullopt;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) return std::nullopt;
  }
  const std::string input = chunk_ms == 0 ? raw.string() : std::string("-");
  return piped_peer_cpu(opusenc_raw16k_args(kbps, input, out.string()), bytes,
                        16 * chunk_ms * sizeof(std::int16_t), chunk_ms);
}

// opusenc's own CPU seconds alone (see opusenc_cpu).
inline std::optional<double> opusenc_cpu_seconds(const std::vector<std::int16_t>& pcm, int kbps,
                                                 std::size_t chunk_ms,
                                                 const std::filesystem::path& scratch) {
  auto cpu = opusenc_cpu(pcm, kbps, chunk_ms, scratch);
  if (!cpu) return std::nullopt;
  return cpu->child;
}

// `sox | opusenc` fed `f32` (48 kHz stereo floats, as a device delivers
// them) `chunk_ms` at a time at the real pace: sox mixes it down and
// resamples it to 16 kHz mono 16-bit, opusenc encodes that at `kbps`. Both
// processes' CPU is the child's.
inline std::optional<PeerCpu> sox_opusenc_recorder_cpu(const std::vector<float>& f32, int kbps,
                                                       std::size_t chunk_ms,
                                                       const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path out = scratch / "recorder-out.opus";
  const std::string line =
      "sox -q -t raw -r 48000 -c 2 -e floating-point -b 32 - -t raw -r 16000 -c 1 -e signed "
      "-b 16 - remix - | opusenc --quiet --raw --raw-rate 16000 --raw-chan 1 --raw-bits 16 "
      "--bitrate " +
      std::to_string(kbps) + " - '" + out.string() + "'";
  const std::string_view bytes(reinterpret_cast<const char*>(f32.data()),
                               f32.size() * sizeof(float));
  return piped_peer_cpu({"/bin/sh", "-c", line}, bytes, 48 * 2 * chunk_ms * sizeof(float),
                        chunk_ms);
}

}  // namespace bench
