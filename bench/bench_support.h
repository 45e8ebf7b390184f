// What the dictation road's benchmarks share: an instant marked once and
// waited on, the median of a set of figures, the page events' first audio
// level, and the wait until a dictation has ended before the next press.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/dictation.h"
#include "port/page_bridge.h"

namespace tv::bench {

// The first instant `mark` was called since the last `reset`.
struct Stamp {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::chrono::steady_clock::time_point> at;
  void mark() {
    std::lock_guard lock(mu);
    if (!at) at = std::chrono::steady_clock::now();
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [this] { return at.has_value(); });
  }
  void reset() {
    std::lock_guard lock(mu);
    at.reset();
  }
};

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "<name>_median_ms", "_min_ms" and "_max_ms" of `ms` (bare names for "").
inline void report_ms(benchmark::State& state, const std::string& name,
                      const std::vector<double>& ms) {
  if (ms.empty()) return;
  const std::string prefix = name.empty() ? "" : name + "_";
  state.counters[prefix + "median_ms"] = median_of(ms);
  state.counters[prefix + "min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters[prefix + "max_ms"] = *std::max_element(ms.begin(), ms.end());
}

// Marks when the first level of a recording reaches the island.
class FirstLevelEvents final : public port::PageEvents {
 public:
  Stamp stamp;
  void emit_all(const port::EventMessage&) override {}
  void emit_to(const std::string&, const port::EventMessage& m) override {
    if (m.event() == "audio-level") stamp.mark();
  }
  void channel_send(const std::string&, std::uint64_t, const std::string&) override {}
};

// Lets a dictation's stop finish before the next press.
inline void wait_idle(dictation::Dictation& road) {
  using namespace std::chrono_literals;
  std::this_thread::sleep_for(100ms);
  while (road.flags()->transcribing_active.load() || road.flags()->recording_active.load())
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
}

}  // namespace tv::bench
