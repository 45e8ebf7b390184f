// The body of a recording upload over a 200 MB file, read the way the HTTP
// client asks for it (64 KiB at a time): the stream holds one 256 KiB piece
// at a time, so the process's peak memory must not grow with the file. The
// counter "peak_growth_kib" is the growth of the peak resident size over the
// whole read (it should stay well under 2 MiB, against 200 MB of file), and
// "mb_per_s" the read speed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/upload_stream.h"

namespace {

constexpr std::uint64_t kFileBytes = 200ull * 1000 * 1000;

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A sparse file: its bytes read as zeros without taking disk space.
std::filesystem::path make_file() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cloud-upload-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) return {};
  ::close(fd);
  return tmpl;
}

void BM_StreamA200MbRecording(benchmark::State& state) {
  const std::filesystem::path path = make_file();
  if (path.empty()) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::vector<char> client_buffer(64 * 1024);
  long growth = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto file = tv::cloud::open_upload_file(path);
    if (!file.ok()) {
      state.SkipWithError(file.error().c_str());
      break;
    }
    auto stream = tv::cloud::stream_recording_upload(std::move(file).value(), [] { return false; });
    // One piece first, so the buffers of the first read are not counted.
    auto first = stream.fill(client_buffer.data(), client_buffer.size());
    const long before = peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t sent = first.ok() ? *first : 0;
    for (;;) {
      auto n = stream.fill(client_buffer.data(), client_buffer.size());
      if (!n.ok() || *n == 0) break;
      sent += *n;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    growth = std::max(growth, peak_rss_kib() - before);
    if (sent != kFileBytes) state.SkipWithError("the stream ended early");
  }
  std::filesystem::remove(path);
  state.counters["peak_growth_kib"] = static_cast<double>(growth);
  state.counters["mb_per_s"] = seconds > 0
                                   ? static_cast<double>(kFileBytes) *
                                         static_cast<double>(state.iterations()) / 1e6 / seconds
                                   : 0;
}
BENCHMARK(BM_StreamA200MbRecording)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
