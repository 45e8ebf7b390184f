// The processor time a running call costs, as a percentage of one core:
// both capture threads (48 kHz stereo devices mixed down and resampled to
// 16 kHz, levels, both recording tracks), both sides streaming their audio
// over TLS to a fake real-time server on 127.0.0.1, the heartbeat and the
// call's other tasks. The goal is at most 8 %.
//
// The fake real-time server runs in a child process, so its own work is not
// counted; the scripted devices are fed from buffers made beforehand, so the
// feeding costs little beside the call. The channel used here streams each
// chunk as one binary frame after the configuration, as the live channel
// does; the live channel's reply handling adds little on top of that.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

#include "call/call_audio_feed.h"
#include "fake_soniox/fake_soniox.h"
#include "net/websocket_client.h"
#include "support/call_rig.h"

using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The fake real-time server in a child process; its address and authority
// come back through a pipe. It ends when the parent closes the other pipe.
struct ServerChild {
  pid_t pid = -1;
  int to_child = -1;
  std::string url;
  std::string ca_pem;

  ServerChild() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      {
        tv::testing::FakeSoniox server;
        tv::testing::SonioxScript script;
        server.set_script(script);
        const std::string msg = server.url() + "\n" + server.ca_pem();
        const std::uint32_t n = static_cast<std::uint32_t>(msg.size());
        (void)!write(up[1], &n, sizeof n);
        (void)!write(up[1], msg.data(), msg.size());
        char c;
        while (read(down[0], &c, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    to_child = down[1];
    std::uint32_t n = 0;
    if (read(up[0], &n, sizeof n) != sizeof n) return;
    std::string msg(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = read(up[0], msg.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    close(up[0]);
    const auto nl = msg.find('\n');
    url = msg.substr(0, nl);
    ca_pem = msg.substr(nl + 1);
  }
  ~ServerChild() {
    if (to_child >= 0) close(to_child);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// 10 ms of a voice-like sound at 48 kHz stereo, for one second in a loop.
std::vector<std::vector<float>> voice_second(double shift) {
  std::vector<std::vector<float>> out;
  std::uint64_t frame = 0;
  for (int block = 0; block < 100; ++block) {
    std::vector<float> b;
    for (int i = 0; i < 480; ++i, ++frame) {
      const double t = static_cast<double>(frame) / 48000.0;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * (120 + shift) * h * t) / h;
      const float s =
          static_cast<float>(0.25 * v * std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t)));
      b.push_back(s);
      b.push_back(s);
    }
    out.push_back(std::move(b));
  }
  return out;
}

void BM_RunningCallCpu(benchmark::State& state) {
  ServerChild server;
  if (server.url.empty()) {
    state.SkipWithError("the fake real-time server did not start");
    return;
  }
  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  tv::testing::CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  const std::string url = server.url, ca = server.ca_pem;
  auto streamed = std::make_shared<std::atomic<std::uint64_t>>(0);
  o.channel = [url, ca, streamed](tv::call::CallApp, std::shared_ptr<tv::call::CallSession> session,
                                  tv::call::SpeakerSide side, tv::call::AudioQueueReceiver queue) {
    tv::ws::ConnectOptions opts;
    opts.url = url;
    opts.ca_pem = ca;
    opts.timeout = 8s;
    opts.headers.push_back(tv::http::bearer_header("bench-key"));
    auto connected = tv::ws::WebSocketClient::connect(opts);
    auto* ws = std::get_if<std::unique_ptr<tv::ws::WebSocketClient>>(&connected);
    if (!ws) {
      while (queue.recv()) {
      }
      return;
    }
    (void)(*ws)->send_text(
        std::string(R"({"audio_format":"pcm_s16le","client_reference_id":"interview-)") +
        session->id + "-" + (side == tv::call::SpeakerSide::Them ? "them" : "you") +
        R"(","enable_endpoint_detection":true,"language_hints":["en"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
    auto incoming = (*ws)->incoming();
    while (auto chunk = queue.recv()) {
      if (chunk->samples.empty()) continue;
      const auto pcm = tv::call::encode_pcm_s16le(chunk->samples);
      if ((*ws)->send_binary(std::string(pcm.begin(), pcm.end()))) *streamed += pcm.size();
      while (incoming->try_recv()) {
      }
    }
    (void)(*ws)->send_text("");
    (*ws)->close();
  };
  tv::testing::CallRig rig(o);
  rig.service.on("POST", "/api/interview/sessions/bench/heartbeat",
                 tv::testing::FakeReply::json(200, "{}"));
  const auto mic = voice_second(0), out = voice_second(60);

  for (auto _ : state) {
    rig.begin("bench", "meeting");
    // Let the devices open and both channels connect.
    const auto warm = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 100; ++tick) {
      audio->deliver_f32(mic[tick % 100]);
      audio->deliver_loopback_f32(out[tick % 100]);
      std::this_thread::sleep_until(warm + (tick + 1) * 10ms);
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int ticks = static_cast<int>(state.range(0)) * 100;
    for (int tick = 0; tick < ticks; ++tick) {
      audio->deliver_f32(mic[tick % 100]);
      audio->deliver_loopback_f32(out[tick % 100]);
      std::this_thread::sleep_until(t0 + (tick + 1) * 10ms);
    }
    const double cpu = cpu_seconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["goal_percent"] = 8;
    // Both sides' 16-bit audio, about 64 KB a second, shows the channels streamed.
    state.counters["streamed_kB_per_s"] =
        static_cast<double>(streamed->load()) / 1000.0 / (wall + 1.0);
    if (auto s = rig.engine->slot().take()) s->capture_stop->store(true);
  }
}

BENCHMARK(BM_RunningCallCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
