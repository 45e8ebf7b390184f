// A 200 MB file transcribed through the program's own job (the type check,
// the streamed multipart POST with its progress events) against a loopback
// sink, beside `curl -T` of the same file to the same sink in the same run.
// The goals: the program's resident memory grows by less than 16 MB, and
// its throughput is at least 80 % of curl's.
//
// The sink runs in a child process, so its own buffers never count in the
// program's memory; it reads each request body and throws it away.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cloud/file_transcription.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kFileBytes = 200u * 1024 * 1024;

// One request at a time: headers, the announced body discarded, a reply.
[[noreturn]] void serve(int listener) {
  const std::string body = R"({"success":true,"data":{"transcript":"done","duration":1}})";
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string buf(1 << 20, '\0');
  for (;;) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    std::string head;
    std::size_t extra = 0;
    for (;;) {
      const ssize_t n = ::read(c, buf.data(), buf.size());
      if (n <= 0) break;
      head.append(buf.data(), static_cast<std::size_t>(n));
      if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
        extra = head.size() - end - 4;
        head.resize(end + 4);
        break;
      }
    }
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t left = 0;
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      left = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    if (lower.find("expect: 100-continue") != std::string::npos) {
      const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::write(c, cont.data(), cont.size());
    }
    left = left > extra ? left - extra : 0;
    while (left > 0) {
      const ssize_t n = ::read(c, buf.data(), std::min(buf.size(), left));
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    (void)!::write(c, reply.data(), reply.size());
    ::close(c);
  }
}

struct Sink {
  int port = 0;
  pid_t pid = -1;
  // A sink that cannot listen or start stops the run: timing uploads that
  // go nowhere would report a figure for a path that never ran.
  Sink() {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    if (l < 0) fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
    if (::listen(l, 8) != 0) fail("listen");
    socklen_t len = sizeof a;
    if (::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getsockname");
    port = ntohs(a.sin_port);
    pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) serve(l);
    ::close(l);
  }
  ~Sink() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  [[noreturn]] static void fail(const char* what) {
    std::perror(what);
    std::exit(2);
  }
};

// The process's resident memory now, in bytes.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The peak resident memory since the last reset_peak(), in bytes.
std::size_t peak_resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_TranscribeA200MegabyteFile(benchmark::State& state) {
  tv::testing::TempDir dir;
  const auto path = dir / "long-meeting.wav";
  {
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    for (std::size_t i = 0; i < kFileBytes / chunk.size(); ++i)
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  Sink sink;
  const std::string base = "http://127.0.0.1:" + std::to_string(sink.port);
  std::size_t events = 0;
  tv::cloud::FileTranscriptionParts parts;
  parts.load_token = []() -> tv::Result<std::optional<tv::SecretText>> {
    return std::optional<tv::SecretText>(tv::SecretText(std::string("bench-token")));
  };
  parts.load_settings = [base] {
    tv::Settings s;
    s.api_url = base;
    return s;
  };
  parts.progress = [&events](const tv::cloud::UploadProgress&) { ++events; };
  parts.log = [](std::string_view) {};
  parts.clock = &tv::real_clock();
  tv::cloud::FileTranscriptions jobs(std::move(parts));
  const std::string curl =
      "curl -s -o /dev/null -T '" + path.string() + "' " + base + "/api/transcribe";

  double ours = 0, peer = 0;
  std::size_t growth = 0;
  for (auto _ : state) {
    reset_peak();
    const std::size_t before = resident_bytes();
    auto t = std::chrono::steady_clock::now();
    auto got = jobs.run_file_transcription(path, false);
    ours += seconds_since(t);
    const std::size_t peak = peak_resident_bytes();
    growth = std::max(growth, peak > before ? peak - before : 0);
    if (!got) state.SkipWithError(got.error().c_str());
    t = std::chrono::steady_clock::now();
    if (std::system(curl.c_str()) != 0) state.SkipWithError("curl failed");
    peer += seconds_since(t);
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(kFileBytes) / 1e6;
  state.counters["ours_MB_per_s"] = mb * n / ours;
  state.counters["curl_MB_per_s"] = mb * n / peer;
  state.counters["ratio_to_curl"] = peer / ours;
  state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1e6;
  state.counters["events_per_run"] = static_cast<double>(events) / n;
}
BENCHMARK(BM_TranscribeA200MegabyteFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
