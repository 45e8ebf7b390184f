// Reliability figure of the dictation journal: a recording process is
// killed with SIGKILL at random instants, and each time the journal it left
// is recovered the way the next launch does. Prints how many recordings were
// recovered and the most audio lost (in 20 ms packets) against what the
// recording had already captured when it died.
//
// Usage: dictation_kill_stress [runs=100] [seed]   (not part of the test suite)
// Without a seed a new one is drawn and printed first.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal.h"
#include "audio/mic_capture.h"
#include "dictation/delivery_queue.h"
#include "port/testing/fake_audio_input.h"
#include "support/process_defaults.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The recording: 20 ms of a tone every 20 ms into the real capture path
// (resampler, Opus, journal), reporting each frame handed over.
int run_child(const fs::path& folder) {
  tv::test::install_process_defaults();
  tv::port::FakeAudioHost::Script script;
  script.config = tv::port::InputConfig{16000, 1, tv::port::SampleFormat::F32};
  auto host = std::make_shared<tv::port::FakeAudioHost>(script);
  tv::AudioState state = tv::new_audio_state();
  tv::CaptureEnv env{host, folder, nullptr};
  if (auto st = tv::start_mic_capture(state, std::string("en"), env); !st) {
    std::fprintf(stderr, "%s\n", st.error().c_str());
    return 1;
  }
  const auto start = steady_clock::now();
  std::vector<float> frame(320);
  for (unsigned n = 1;; ++n) {
    for (std::size_t i = 0; i < frame.size(); ++i)
      frame[i] = 0.3f * std::sin(0.05f * static_cast<float>(n * 320 + i));
    host->deliver_f32(frame);
    std::printf("%u\n", n);
    std::fflush(stdout);
    std::this_thread::sleep_until(start + milliseconds(20) * n);
  }
}

struct Run {
  unsigned captured = 0;   // frames the child reported before it died
  std::size_t kept = 0;    // packets in the journal it left
  bool recovered = false;  // the journal became a queued recording
};

Run one_run(const std::string& self, const fs::path& dir, milliseconds kill_at) {
  Run r;
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(self.c_str(), self.c_str(), "--child", (dir / "recordings").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::thread killer([pid, kill_at] {
    std::this_thread::sleep_for(kill_at);
    ::kill(pid, SIGKILL);
  });
  FILE* f = ::fdopen(out[0], "r");
  unsigned n = 0;
  while (std::fscanf(f, "%u", &n) == 1) r.captured = n;
  std::fclose(f);
  killer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);

  auto journals = tv::list_journals(dir / "recordings");
  if (journals.size() == 1)
    if (auto c = tv::read_journal_file(journals[0])) r.kept = c->packets.size();
  // The next launch, well after the age rule.
  tv::ManualClock clock(system_clock::now() + seconds(60));
  tv::dictation::DictationEnv env;
  env.clock = &clock;
  env.pending_folder = dir / "pending";
  env.log = [](std::string_view) {};
  tv::dictation::QueueEnv qe;
  qe.journal_folder = dir / "recordings";
  tv::dictation::DeliveryQueue queue(env, qe);
  const int count = queue.recover_journals();
  r.recovered = count == 1 && tv::dictation::list_pending_recordings(dir / "pending").size() == 1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  // A new seed each run, printed, so a failing run can be repeated with it.
  const unsigned seed =
      argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (repeat with: %s %d %u)\n", seed, argv[0], runs, seed);
  std::fflush(stdout);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> when(150, 3000);
  int with_audio = 0, recovered = 0;
  long long worst_lost = 0, total_lost = 0;
  for (int i = 0; i < runs; ++i) {
    const fs::path dir = fs::temp_directory_path() /
                         ("tv-kill-stress-" + std::to_string(::getpid()) + "-" + std::to_string(i));
    fs::create_directories(dir);
    const Run r = one_run(self, dir, milliseconds(when(rng)));
    fs::remove_all(dir);
    if (r.captured == 0) continue;  // killed before the first packet
    ++with_audio;
    if (r.recovered) ++recovered;
    const long long lost =
        std::max<long long>(0, static_cast<long long>(r.captured) - static_cast<long long>(r.kept));
    worst_lost = std::max(worst_lost, lost);
    total_lost += lost;
  }
  std::printf("runs %d, with audio %d, recovered %d (%.1f %%)\n", runs, with_audio, recovered,
              with_audio ? 100.0 * recovered / with_audio : 0.0);
  std::printf("audio lost: at most %lld packets (%lld ms), %lld packets in all\n", worst_lost,
              worst_lost * 20, total_lost);
  return recovered == with_audio ? 0 : 1;
}
