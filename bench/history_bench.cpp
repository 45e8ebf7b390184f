// Searching a full history (1000 entries) and one crash-safe save of it.
// A search reads the history anew only when the file changed since the last
// read; the program's own saves change it, so both cases are measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/history_file.h"
#include "history/history_store.h"

namespace {

// A dictation of ordinary length, with some accented words.
std::vector<tv::HistoryEntry> full_history() {
  std::vector<tv::HistoryEntry> list;
  for (int i = 0; i < 1000; ++i) {
    tv::HistoryEntry e;
    e.timestamp = std::to_string(1'700'000'000 + i);
    e.id = e.timestamp + "_00000000" + std::to_string(1000 + i);
    e.text = "Entry " + std::to_string(i) +
             ": remind me to send the quarterly numbers to the team before Friday, and "
             "book the café near the station for the Überraschung dinner next week.";
    e.duration_secs = 7.5;
    e.language = "en";
    if (i % 3 == 0) e.raw_text = e.text + " um";
    list.push_back(std::move(e));
  }
  return list;
}

struct BenchFolder {
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvoruna-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_SearchHistory(benchmark::State& state) {
  BenchFolder dir;
  tv::WakeSignal wake;
  tv::HistoryStore store(dir.path, wake);
  (void)tv::save_history_file(store.path(), full_history());
  // A file written a moment ago is read again until it has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) benchmark::DoNotOptimize(store.search("ÜBERRASCHUNG dinner"));
}
BENCHMARK(BM_SearchHistory)->Unit(benchmark::kMicrosecond);

// A search right after the file changed: the file is read and parsed.
void BM_SearchChangedHistory(benchmark::State& state) {
  BenchFolder dir;
  tv::WakeSignal wake;
  tv::HistoryStore store(dir.path, wake);
  (void)tv::save_history_file(store.path(), full_history());
  for (auto _ : state) {
    ::utimensat(AT_FDCWD, store.path().c_str(), nullptr, 0);
    benchmark::DoNotOptimize(store.search("ÜBERRASCHUNG dinner"));
  }
}
BENCHMARK(BM_SearchChangedHistory)->Unit(benchmark::kMicrosecond);

// The matching alone, on a list already in memory.
void BM_FilterHistory(benchmark::State& state) {
  auto list = full_history();
  for (auto _ : state) benchmark::DoNotOptimize(tv::filter_history(list, "ÜBERRASCHUNG dinner"));
}
BENCHMARK(BM_FilterHistory)->Unit(benchmark::kMicrosecond);

void BM_LoadHistory(benchmark::State& state) {
  BenchFolder dir;
  auto path = tv::history_file_in(dir.path);
  (void)tv::save_history_file(path, full_history());
  for (auto _ : state) {
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // a changed file: read and parsed
    benchmark::DoNotOptimize(tv::load_history_file(path));
  }
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMicrosecond);

void BM_SaveHistory(benchmark::State& state) {
  BenchFolder dir;
  auto path = tv::history_file_in(dir.path);
  auto list = full_history();
  for (auto _ : state) {
    auto st = tv::save_history_file(path, list);
    if (!st) state.SkipWithError(st.error().c_str());
  }
}
BENCHMARK(BM_SaveHistory)->Unit(benchmark::kMillisecond);

}  // namespace
