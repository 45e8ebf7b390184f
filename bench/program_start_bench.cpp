// Start of the real program, timed from outside, on the desktop of
// outside_program.h (Xvfb + openbox, D-Bus with the Secret Service,
// PulseAudio, the fake service, a signed-in home with 1,000 dictations):
//   cold  = a home the program has never run in (no web caches);
//   warm  = the same home started again right after the program ended;
// each timed from the exec to the float window's MapNotify and to its first
// frame with the button drawn (goal: painted ≤ 350 ms). Then, the program
// left idle for 10 s, its unique set size (the back end; goal ≤ 32 MB) and
// its web processes'.
// Peer from the same run, each time: a minimal WebKitGTK window loading a
// static page with a button (bench/peers/webkit_peer_window.cpp), timed and
// measured the same way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "outside_program.h"
#include "support/program_home.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tv::bench::Clock;
using tv::bench::ms_between;

struct Start {
  double mapped = -1, painted = -1;
};

// Starts `argv` with `env` and times it to `title` mapped and painted.
Start time_start(tv::bench::OutsideDesktop& desk, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, const std::string& title,
                 std::unique_ptr<tv::testing::ChildProcess>& child) {
  desk.forget_events();
  const auto t0 = Clock::now();
  child = std::make_unique<tv::testing::ChildProcess>(argv, env, false,
                                                      tv::testing::ChildProcess::Env::kOnly);
  Start s;
  auto mapped = desk.wait_mapped(title, 30s);
  if (!mapped) return s;
  s.mapped = ms_between(t0, mapped->second);
  if (auto painted = desk.wait_painted(mapped->first, 30s)) s.painted = ms_between(t0, *painted);
  return s;
}

double mib(long kib) { return kib / 1024.0; }

// Where a process's private memory lies: its 8 largest mappings.
void print_largest_mappings(const char* who, pid_t pid) {
  std::printf("  %s's private memory by mapping:", who);
  int shown = 0;
  for (const auto& [what, kib] : tv::bench::private_by_mapping(pid)) {
    if (++shown > 8) break;
    std::printf(" %s %.1f MiB;", what.c_str(), mib(kib));
  }
  std::printf("\n");
}

void BM_ProgramStartAndIdleMemory(benchmark::State& state) {
  tv::bench::OutsideDesktop desk;
  if (auto p = desk.problem(); !p.empty()) return state.SkipWithError(p.c_str());
  auto& world = desk.world();
  world.fake->on("GET", "/api/dictations",
                 tv::testing::FakeReply::json(
                     200, R"({"entries":[],"next_since_ms":0,"has_more":false})"));
  const std::string pulse = "PULSE_SERVER=" + world.pulse->server();
  std::vector<double> cold_p, warm_p, peer_p, cold_m, warm_m, peer_m, uss, peer_uss;
  for (auto _ : state) {
    for (int run = 1; run <= 3; ++run) {
      tv::testing::ProgramHome home(world.fake->base_url());
      const std::vector<std::string> env = home.env(world.x.display(), {pulse});
      const std::vector<std::string> argv{tv::testing::ProgramWorld::program()};
      std::unique_ptr<tv::testing::ChildProcess> program;
      const Start cold = time_start(desk, argv, env, "Talvoruna Float", program);
      program.reset();
      const Start warm = time_start(desk, argv, env, "Talvoruna Float", program);
      std::this_thread::sleep_for(10s);
      const long backend = tv::bench::uss_kib(program->pid());
      std::string web;
      for (const auto& [pid, what] : tv::bench::uss_of_tree(program->pid()))
        if (pid != program->pid())
          web += " " + what.first + " " + std::to_string(int(mib(what.second))) + " MiB;";
      print_largest_mappings("back end", program->pid());
      std::printf("  threads idle:");
      for (const auto& [tid, t] : tv::bench::thread_times(program->pid()))
        std::printf(" %s", t.name.c_str());
      std::printf("\n");
      program.reset();

      tv::testing::TempDir peer_home;
      std::vector<std::string> peer_env = world.x.env();
      for (auto& v : tv::testing::webkit_child_env(peer_home.path())) peer_env.push_back(v);
      peer_env.push_back("HOME=" + peer_home.path().string());
      peer_env.push_back("XDG_RUNTIME_DIR=" + peer_home.path().string());
      std::unique_ptr<tv::testing::ChildProcess> peer;
      const Start p =
          time_start(desk, {TALVORUNA_WEBKIT_PEER, "WebKit Peer"}, peer_env, "WebKit Peer", peer);
      std::this_thread::sleep_for(10s);
      const long peer_kib = tv::bench::uss_kib(peer->pid());
      print_largest_mappings("peer", peer->pid());
      peer.reset();

      std::printf("sitting run %d: cold mapped %.0f painted %.0f ms; warm mapped %.0f painted "
                  "%.0f ms; peer mapped %.0f painted %.0f ms\n"
                  "  idle USS: back end %.1f MiB (peer's UI process %.1f MiB); web:%s\n",
                  run, cold.mapped, cold.painted, warm.mapped, warm.painted, p.mapped, p.painted,
                  mib(backend), mib(peer_kib), web.c_str());
      std::fflush(stdout);
      cold_m.push_back(cold.mapped);
      cold_p.push_back(cold.painted);
      warm_m.push_back(warm.mapped);
      warm_p.push_back(warm.painted);
      peer_m.push_back(p.mapped);
      peer_p.push_back(p.painted);
      uss.push_back(mib(backend));
      peer_uss.push_back(mib(peer_kib));
    }
  }
  using tv::bench::median;
  state.counters["cold_painted_ms"] = median(cold_p);
  state.counters["warm_painted_ms"] = median(warm_p);
  state.counters["peer_painted_ms"] = median(peer_p);
  state.counters["idle_uss_mib"] = median(uss);
  state.counters["peer_uss_mib"] = median(peer_uss);
  std::printf("median: cold mapped %.0f painted %.0f ms (goal <= 350), warm mapped %.0f painted "
              "%.0f ms, peer mapped %.0f painted %.0f ms; idle back-end USS %.1f MiB (goal <= 32 "
              "MB), peer %.1f MiB\n",
              median(cold_m), median(cold_p), median(warm_m), median(warm_p), median(peer_m),
              median(peer_p), median(uss), median(peer_uss));
}

BENCHMARK(BM_ProgramStartAndIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
