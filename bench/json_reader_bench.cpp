// The strict JSON reader against nlohmann's plain parse of the same text: a
// 9 MB array of 160,000 small objects, the shape of a long history page. The
// reader checks every key and the nesting as it builds the tree, so its time
// should stay within twice the plain parse's (the counter "x_plain").
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/strict_json.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr int kObjects = 160'000;

// About 58 bytes an object, as the account lists its history entries.
const std::string& page_text() {
  static const std::string text = [] {
    std::string t = "[";
    for (int i = 0; i < kObjects; ++i) {
      if (i) t += ',';
      t += R"({"id":"r)" + std::to_string(100000 + i) + R"(","text":"t","created_at_ms":)" +
           std::to_string(1'600'000'000'000LL + i * 1000LL) + "}";
    }
    t += "]";
    return t;
  }();
  return text;
}

template <class Read>
double seconds_of(Read&& read) {
  const auto t0 = std::chrono::steady_clock::now();
  read();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

// One pass of each reader per iteration, in turn, so both see the same
// machine load; the counters are the mean seconds of each and their ratio.
template <class Ours>
void compare_with_plain_parse(benchmark::State& state, Ours&& ours_read) {
  const std::string& text = page_text();
  // One read first, so that neither side pays for the first allocations.
  benchmark::DoNotOptimize(tv::json::Json::parse(text));
  double ours = 0, plain = 0;
  for (auto _ : state) {
    plain += seconds_of([&] {
      auto value = tv::json::Json::parse(text);
      benchmark::DoNotOptimize(value);
    });
    ours += seconds_of([&] {
      auto value = ours_read(text);
      if (!value) state.SkipWithError(value.error().c_str());
      benchmark::DoNotOptimize(value);
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["ours_s"] = ours / n;
  state.counters["plain_s"] = plain / n;
  state.counters["x_plain"] = ours / plain;
}

void BM_StrictReaderVsPlainParse(benchmark::State& state) {
  compare_with_plain_parse(state, [](const std::string& t) { return tv::json::parse_strict(t); });
}
BENCHMARK(BM_StrictReaderVsPlainParse)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BoundedReaderVsPlainParse(benchmark::State& state) {
  compare_with_plain_parse(state, [](const std::string& t) { return tv::json::parse_bounded(t); });
}
BENCHMARK(BM_BoundedReaderVsPlainParse)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
