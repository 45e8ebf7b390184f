// Searching a full history (1000 entries) and one crash-safe save of it.
// A search reads the history anew only when the file changed since the last
// read; the program's own saves change it, so both cases are measured.
//
// What a page waits on is more than the search: the command's reply is
// written as JSON and put into the bridge's reply message. BM_SearchThroughBridge
// times a page's search_history_cmd message to the reply text the page is
// sent, through the program's command registration, dispatcher and page
// bridge, with the history unchanged on disk. Goals: at most 1 ms for 100
// hits and 5 ms for 1,000 hits. Beside it, x_dump is that time as a multiple
// of nlohmann's own dump() of the same 1,000-entry result, timed in the
// same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/command_dispatch.h"
#include "history/history_command_wiring.h"
#include "history/history_commands.h"
#include "history/history_file.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "port/page_bridge_core.h"
#include "runtime/task_pool.h"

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

// nlohmann's dump() of the 1,000-entry search result, in seconds: the median
// of a few runs, the peer of the bridge's figure.
double peer_dump_seconds(const std::vector<tv::HistoryEntry>& list) {
  const auto tree = tv::history_entries_json(list);
  std::vector<double> runs;
  for (int i = 0; i < 31; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tree.dump());
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
  return runs[15];
}

// A page's search, from its invoke message to the reply text it is sent.
// Arg 0: the query matches every tenth entry (100 hits); 1: all 1,000.
void BM_SearchThroughBridge(benchmark::State& state) {
  BenchFolder dir;
  auto history = std::make_shared<tv::HistoryService>(dir.path);
  const auto list = full_history();
  (void)tv::save_history_file(history->store().path(), list);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  tv::bridge::CommandRegistry registry;
  tv::HistorySubsystem(history).register_commands(registry);
  tv::TaskPool pool("bench-task", 1);
  tv::bridge::DispatcherOptions options;
  options.registry = &registry;
  options.pool = &pool;
  auto main = std::make_shared<tv::InlineRunner>();
  options.main = main.get();
  tv::bridge::CommandDispatcher dispatcher(std::move(options));
  std::string sent;
  tv::port::PageBridgeCore bridge(
      [&sent](const std::string&, const std::string& text) { sent = text; }, main);
  bridge.set_invoke_handler(dispatcher.handler());
  bridge.add_page("dashboard", "dashboard");

  const std::string query = state.range(0) == 0 ? "0: remind" : "ÜBERRASCHUNG dinner";
  const std::string message = nlohmann::json{{"kind", "invoke"},
                                             {"id", 1},
                                             {"command", "search_history_cmd"},
                                             {"args", nlohmann::json{{"query", query}}.dump()}}
                                  .dump();
  // On an inline main-thread runner the dispatcher and the bridge answer
  // at once, so the reply has been sent when receive() returns.
  bridge.receive("dashboard", message);
  const auto reply = nlohmann::json::parse(sent);
  if (!reply.value("ok", false)) return state.SkipWithError(sent.c_str());
  const auto hits = reply["value"].size();

  const double peer = peer_dump_seconds(list);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sent.clear();
    bridge.receive("dashboard", message);
    benchmark::DoNotOptimize(sent.data());
  }
  const double each =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["reply_kB"] = static_cast<double>(sent.size()) / 1000.0;
  state.counters["dump_us"] = peer * 1e6;
  state.counters["x_dump"] = each / peer;
  state.SetLabel(state.range(0) == 0 ? "goal <= 1 ms" : "goal <= 5 ms");
}
BENCHMARK(BM_SearchThroughBridge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
