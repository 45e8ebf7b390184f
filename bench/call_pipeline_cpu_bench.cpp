// The processor time of a running call's pipeline, as a percentage of one
// core, on the program's own call path, in this process: not the whole back
// end of a call (no pages and their bridge traffic on a main thread, no voices
// on the miniature model), so not the figure of the call's CPU goal, which is
// the real program's, measured from outside. What it runs: a private
// PulseAudio server whose null sink is the computer's sound output (captured
// from its monitor, the "them" side) and whose second null sink's monitor is
// the microphone (the "you" side), both fed by paplay with a voice-like sound
// at 48 kHz stereo; both capture threads (mix-down, resampling, levels, both
// recording tracks); both live channels streaming over TLS to a fake real-time
// server on 127.0.0.1, with its token replies handled, the 500 ms tick, the
// line sender and the heartbeat against the fake service on 127.0.0.1.
//
// The argument is the number of parts: a call that was left and rejoined runs
// as parts "{session}", "{session}-2", ... one after another, each started as
// the engine starts a call the service has accepted and stopped through the
// page's stop command. `running_pct` is the CPU of the parts' steady seconds
// (connected, streaming); `whole_pct` also holds their starts and stops.
//
// The fake real-time server, the sound server and paplay run in processes of
// their own and are not counted; the fake service (heartbeat, lines) runs in
// this process and is. Beside the figures, in the same run: opusenc on both
// sides' audio (16 kHz mono, 16 kbit/s), from a file and fed at the real pace
// in 40 ms chunks.
//
// Not timed here: telling speakers apart by voice, which calls do not use yet.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

#include "call/call_command_wiring.h"
#include "call/live_channel.h"
#include "fake_soniox/fake_soniox.h"
#include "opusenc_peer.h"
#include "port/linux/linux_desktop.h"
#include "support/call_rig.h"
#include "support/page_call.h"
#include "support/pulse_server.h"
#include "support/x_session.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the fake real-time server says: for each audio frame a word still
// being spoken, and every twelfth frame the words so far as final, with an
// end of utterance, as a live transcription answers a stream of speech.
tv::testing::SonioxScript talking_script() {
  tv::testing::SonioxScript script;
  for (int i = 0; i < 6000; ++i) {
    const int t = i * 40;
    const std::string word = "word" + std::to_string(i % 7);
    if (i % 12 == 11)
      script.after_audio.push_back(R"({"tokens":[{"text":")" + word + R"(","start_ms":)" +
                                   std::to_string(t) + R"(,"end_ms":)" + std::to_string(t + 40) +
                                   R"(,"is_final":true},{"text":"<end>","is_final":true}]})");
    else
      script.after_audio.push_back(R"({"tokens":[{"text":")" + word + R"(","start_ms":)" +
                                   std::to_string(t) + R"(,"end_ms":)" + std::to_string(t + 40) +
                                   R"(,"is_final":false}]})");
  }
  return script;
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
        server.set_script(talking_script());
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

// `seconds` of a voice-like sound (a fundamental with falling harmonics,
// in syllables of about 200 ms) as 16-bit samples at `rate`, `channels`
// interleaved.
std::vector<std::int16_t> voice(double seconds, double shift, unsigned rate, unsigned channels) {
  std::vector<std::int16_t> out;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  out.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    const double f0 = 120 + shift + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
    v *= 0.25 * std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    const auto s = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0);
    for (unsigned c = 0; c < channels; ++c) out.push_back(s);
  }
  return out;
}

bool write_wav(const fs::path& path, const std::vector<std::int16_t>& samples, unsigned rate,
               unsigned channels) {
  std::ofstream f(path, std::ios::binary);
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  le(36 + data, 4);
  f.write("WAVEfmt ", 8);
  le(16, 4);
  le(1, 2);
  le(channels, 2);
  le(rate, 4);
  le(rate * channels * 2, 4);
  le(channels * 2, 2);
  le(16, 2);
  f.write("data", 4);
  le(data, 4);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
  return static_cast<bool>(f);
}

constexpr auto kPartAudio = 8s;   // steady streaming per part
constexpr auto kPartWarmUp = 2s;  // devices open, channels connect

void BM_RunningCallCpu(benchmark::State& state) {
  const int parts = static_cast<int>(state.range(0));
  ServerChild soniox;
  if (soniox.url.empty()) {
    state.SkipWithError("the fake real-time server did not start");
    return;
  }
  tv::testing::PulseServer pulse({"speakers", 48000, 2});
  if (!pulse.running()) {
    state.SkipWithError(("PulseAudio did not start: " + pulse.start_error()).c_str());
    return;
  }
  const std::string server = pulse.server();
  auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "--server=" + server});
    return pulse.run(args);
  };
  if (pactl({"load-module", "module-null-sink", "sink_name=mic", "rate=48000"}) != 0 ||
      pactl({"set-default-sink", "speakers"}) != 0 ||
      pactl({"set-default-source", "mic.monitor"}) != 0) {
    state.SkipWithError("the null sinks could not be set up");
    return;
  }

  // Enough sound for every part, its start and its stop.
  const double play_seconds =
      parts * (std::chrono::duration<double>(kPartAudio + kPartWarmUp).count() + 4);
  const auto them_pcm = voice(play_seconds, 60, 48000, 2),
             you_pcm = voice(play_seconds, 0, 48000, 2);
  const fs::path them_wav = pulse.folder() / "them.wav", you_wav = pulse.folder() / "you.wav";
  if (!write_wav(them_wav, them_pcm, 48000, 2) || !write_wav(you_wav, you_pcm, 48000, 2)) {
    state.SkipWithError("the sound files could not be written");
    return;
  }

  tv::call::LiveChannelDeps deps;
  deps.keys = std::make_shared<tv::call::ServiceSttKeys>();
  deps.url = soniox.url;
  deps.ca_pem = soniox.ca_pem;
  auto live = std::make_shared<tv::call::LiveChannelTasks>(deps);
  tv::testing::CallRig::Options o;
  o.real_time = true;
  o.audio = tv::port::make_pulse_audio_host(server);
  o.channel = [live](tv::call::CallApp app, std::shared_ptr<tv::call::CallSession> session,
                     tv::call::SpeakerSide side, tv::call::AudioQueueReceiver queue) {
    live->run_transcription_channel(std::move(app), std::move(session), side, std::move(queue));
  };
  tv::testing::CallRig rig(o);
  const std::string id = "bench";
  const std::string session_path = "/api/interview/sessions/" + id;
  rig.service.on("POST", "/api/soniox/temp-key",
                 tv::testing::FakeReply::json(200, R"({"data":{"api_key":"temp-key-1"}})"));
  rig.service.on("POST", session_path + "/segments",
                 tv::testing::FakeReply::json(200, R"({"data":{"speaker_names":{}}})"));
  rig.service.on("POST", session_path + "/heartbeat", tv::testing::FakeReply::json(200, "{}"));
  rig.service.on("POST", session_path + "/end", tv::testing::FakeReply::json(200, "{}"));
  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);

  for (auto _ : state) {
    tv::testing::ChildProcess play_them(
        {"paplay", "--server=" + server, "--device=speakers", them_wav.string()}, {});
    tv::testing::ChildProcess play_you(
        {"paplay", "--server=" + server, "--device=mic", you_wav.string()}, {});
    double running_cpu = 0, running_wall = 0;
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int part = 1; part <= parts && ok; ++part) {
      tv::call::CallStartInfo info;
      info.session_id = id;
      info.mode = "meeting";
      info.rejoin = part > 1;
      info.speaker_part = part > 1 ? static_cast<std::uint32_t>(part) : 0;
      auto client = tv::call::call_http_client();
      rig.engine->begin_call_session(std::move(info), rig.service.base_url(),
                                     tv::SecretText("tok-123"),
                                     std::make_shared<const tv::http::Client>(std::move(*client)));
      std::this_thread::sleep_for(kPartWarmUp);
      const double c = cpu_seconds();
      const auto w = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kPartAudio);
      running_cpu += cpu_seconds() - c;
      running_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
      auto stopped = tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                               R"({"reason":"user stop"})", "island");
      ok =
          stopped.ok() && rig.journal.wait_event("recording-ready", static_cast<std::size_t>(part));
    }
    const double whole_cpu = cpu_seconds() - cpu0;
    const double whole_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError("a part did not stop with its recording");
      break;
    }
    state.counters["running_pct"] = 100.0 * running_cpu / running_wall;
    state.counters["whole_pct"] = 100.0 * whole_cpu / whole_wall;
  }

  // Beside it: opusenc on both sides' audio, for the parts' steady seconds.
  const double steady = parts * std::chrono::duration<double>(kPartAudio).count();
  double file_cpu = 0, live_cpu = 0;
  bool peer = true;
  for (double shift : {60.0, 0.0}) {
    const auto pcm = voice(steady, shift, 16000, 1);
    const auto a = bench::opusenc_cpu_seconds(pcm, 16, 0, pulse.folder() / "opusenc");
    const auto b = bench::opusenc_cpu_seconds(pcm, 16, 40, pulse.folder() / "opusenc");
    if (!a || !b) {
      peer = false;
      break;
    }
    file_cpu += *a;
    live_cpu += *b;
  }
  if (peer) {
    state.counters["opusenc_file_pct"] = 100.0 * file_cpu / steady;
    state.counters["opusenc_live40_pct"] = 100.0 * live_cpu / steady;
  }
}

BENCHMARK(BM_RunningCallCpu)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
