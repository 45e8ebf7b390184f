// Release → paste of the real program, timed from outside: the built
// executable on its own desktop (outside_program.h) with a history of 1,000
// synced dictations and the history sync on, as a user of some months has
// it. Each dictation holds Ctrl+Super through XTest, plays a second of
// speech into the microphone, lets go, and times the release to the paste's
// `v` KeyPress at the bench's own focused window.
//
// Printed per dictation and as medians:
//   beyond  = release → `v`, less the 300 ms tail and the 100 + 20 ms paste
//             lead the program waits by design: the goal is ≤ 15 ms;
//   to_fake = release → the fake service's handler called, less the tail
//             (stopping, encoding, the upload's request);
//   after   = the handler called → `v`, less the lead (reading the reply,
//             saving the entry, the clipboard, the keys).
// The fake answers at once; what the service takes is `to_fake` minus the
// program's own encoding, and is printed apart from the goal's figure.
// Peer from the same run: the X server's own XTest press → KeyPress at the
// same window (the floor any paste has).
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "outside_program.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using tv::bench::Clock;
using tv::bench::ms_between;

constexpr double kTailMs = 300, kLeadMs = 120;

void BM_ReleaseToPasteKey(benchmark::State& state) {
  tv::bench::OutsideDesktop desk;
  if (auto p = desk.problem(); !p.empty()) return state.SkipWithError(p.c_str());
  auto& world = desk.world();
  std::mutex mu;
  Clock::time_point replied{};
  world.fake->on("POST", "/api/transcribe", [&](const tv::testing::RecordedRequest&) {
    std::lock_guard lock(mu);
    replied = Clock::now();
    return tv::testing::FakeReply::json(
        200, R"({"success":true,"data":{"transcript":"hello from the bench"}})");
  });
  world.fake->on("GET", "/api/dictations",
                 tv::testing::FakeReply::json(
                     200, R"({"entries":[],"next_since_ms":0,"has_more":false})"));
  world.fake->on("POST", "/api/dictations/sync",
                 tv::testing::FakeReply::json(200, R"({"data":{"ok":true}})"));
  desk.seed_history(1000);
  const auto speech = world.home->dir() / "speech.wav";
  if (!tv::testing::make_spoken_wav(speech, "hello from the bench", 1))
    return state.SkipWithError("espeak-ng could not make the speech");

  auto program = desk.start_program();
  if (!desk.wait_log("[dictation-key] listener started", 1, 30s))
    return state.SkipWithError("the program's key listener did not start");
  const tv::bench::XWindow target = desk.make_focused_target("Paste Target");

  std::vector<double> beyond, to_fake, after, peer;
  const int runs = 6;
  for (auto _ : state) {
    for (int i = 1; i <= runs; ++i) {
      // The peer: the X server's own delivery of a key at that window.
      desk.forget_events();
      const auto p0 = Clock::now();
      desk.fake_key(XK_v, true);
      const auto p1 = desk.wait_key_press(target, XK_v, 2s);
      desk.fake_key(XK_v, false);
      if (p1) peer.push_back(ms_between(p0, *p1));

      desk.fake_key(XK_Control_L, true);
      desk.fake_key(XK_Super_L, true);
      if (!desk.wait_log("] started", i, 10s)) return state.SkipWithError("no recording started");
      world.pulse->play(speech);
      desk.forget_events();
      const auto released = Clock::now();
      desk.fake_key(XK_Super_L, false);
      desk.fake_key(XK_Control_L, false);
      const auto v = desk.wait_key_press(target, XK_v, 20s);
      if (!v) {
        const std::string log = tv::testing::read_text(world.home->log());
        std::fprintf(stderr, "%s\n", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        return state.SkipWithError("no paste came");
      }
      Clock::time_point at_fake;
      {
        std::lock_guard lock(mu);
        at_fake = replied;
      }
      const double b = ms_between(released, *v) - kTailMs - kLeadMs;
      const double f = ms_between(released, at_fake) - kTailMs;
      const double a = ms_between(at_fake, *v) - kLeadMs;
      beyond.push_back(b);
      to_fake.push_back(f);
      after.push_back(a);
      std::printf("dictation %d: beyond %.1f ms (to the fake %.1f, after its reply %.1f); "
                  "peer XTest → KeyPress %.2f ms\n",
                  i, b, f, a, p1 ? ms_between(p0, *p1) : -1.0);
      std::fflush(stdout);
      // The sync pass that follows each dictation rewrites the history
      // before the next one, as on a signed-in desktop.
      desk.wait_log("] done: ", i, 10s);
      tv::testing::wait_until(
          [&] { return world.fake->requests_to("/api/dictations/sync").size() >= std::size_t(i); },
          10s);
      std::this_thread::sleep_for(1500ms);
    }
  }
  // Where the program's own log says the time went, for the note.
  std::istringstream log(tv::testing::read_text(world.home->log()));
  for (std::string line; std::getline(log, line);)
    if (line.find("[rec #") != std::string::npos || line.find("PushToTalkStop") != std::string::npos ||
        line.find("[history-sync]") != std::string::npos)
      std::printf("  log: %s\n", line.c_str());
  state.counters["beyond_ms"] = tv::bench::median(beyond);
  state.counters["to_fake_ms"] = tv::bench::median(to_fake);
  state.counters["after_reply_ms"] = tv::bench::median(after);
  state.counters["peer_xtest_ms"] = tv::bench::median(peer);
  std::printf("median: beyond %.1f ms (goal <= 15; to the fake %.1f, after its reply %.1f), "
              "peer XTest → KeyPress %.2f ms\n",
              tv::bench::median(beyond), tv::bench::median(to_fake), tv::bench::median(after),
              tv::bench::median(peer));
}

BENCHMARK(BM_ReleaseToPasteKey)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
