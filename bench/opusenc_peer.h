// The yardstick of the capture benchmarks: opusenc (opus-tools) encoding
// the same 16 kHz mono audio at the same bitrate, in the same run. Either
// from a raw file as fast as it goes, or fed through a pipe a chunk at a
// time at the real pace, as a live source feeds it (the wake-ups of real
// time included). Only opusenc's own user and system time is counted.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// opusenc's CPU seconds for `pcm` (16 kHz mono), at `kbps`; `chunk_ms` 0
// reads a file, otherwise a pipe is fed `chunk_ms` of audio at a time.
// Nothing when opusenc cannot be run. `scratch` is a folder for the files.
inline std::optional<double> opusenc_cpu_seconds(const std::vector<std::int16_t>& pcm, int kbps,
                                                 std::size_t chunk_ms,
                                                 const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path raw = scratch / "opusenc-in.raw", out = scratch / "opusenc-out.opus";
  if (chunk_ms == 0) {
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return std::nullopt;
    const bool ok = std::fwrite(pcm.data(), sizeof(std::int16_t), pcm.size(), f) == pcm.size();
    std::fclose(f);
    if (!ok) return std::nullopt;
  }
  const std::string rate = std::to_string(kbps);
  const std::string input = chunk_ms == 0 ? raw.string() : std::string("-");
  int feed[2] = {-1, -1};
  if (chunk_ms != 0 && ::pipe(feed) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (chunk_ms != 0) {
      ::dup2(feed[0], 0);
      ::close(feed[0]);
      ::close(feed[1]);
    }
    ::execlp("opusenc", "opusenc", "--quiet", "--raw", "--raw-rate", "16000", "--raw-chan", "1",
             "--raw-bits", "16", "--bitrate", rate.c_str(), input.c_str(), out.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (chunk_ms != 0) {
    ::close(feed[0]);
    const std::size_t per_chunk = 16 * chunk_ms;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (std::size_t at = 0; pid > 0 && at < pcm.size(); at += per_chunk) {
      const std::size_t n = std::min(per_chunk, pcm.size() - at);
      const auto* bytes = reinterpret_cast<const char*>(pcm.data() + at);
      std::size_t left = n * sizeof(std::int16_t);
      while (left > 0) {
        const ssize_t w = ::write(feed[1], bytes, left);
        if (w <= 0) break;
        bytes += w;
        left -= static_cast<std::size_t>(w);
      }
      next.tv_nsec += static_cast<long>(chunk_ms) * 1'000'000;
      while (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::close(feed[1]);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace bench
