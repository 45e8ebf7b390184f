// A history sync pass that brings down one page of 160,000 entries (9 MB)
// from the fake service and merges it into a full history: the goal is
// under 2 s for the pass. And the merge alone, split into the fold of the
// page (made without the history lock) and its application (under it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.h"
#include "history/history_download.h"
#include "history/history_file.h"
#include "history/history_sync.h"
#include "history/history_sync_state.h"
#include "support/temp_dir.h"

namespace {

// A full history (1000 entries) of ordinary dictations.
std::vector<tv::HistoryEntry> full_history() {
  std::vector<tv::HistoryEntry> list;
  for (int i = 0; i < 1000; ++i) {
    tv::HistoryEntry e;
    e.timestamp = std::to_string(1'700'000'000 + i);
    e.id = e.timestamp + "_00000000" + std::to_string(1000 + i);
    e.text = "Entry " + std::to_string(i) +
             ": remind me to send the quarterly numbers to the team before Friday.";
    e.duration_secs = 7.5;
    e.language = "en";
    e.synced = true;
    list.push_back(std::move(e));
  }
  return list;
}

constexpr int kHugePage = 160'000;

// One page as the account lists it, about 58 bytes an entry.
std::string huge_page_text() {
  std::string page = R"({"entries":[)";
  for (int i = 0; i < kHugePage; ++i) {
    if (i) page += ',';
    page += R"({"id":"r)" + std::to_string(100000 + i) + R"(","text":"t","created_at_ms":)" +
            std::to_string(1'600'000'000'000LL + i * 1000LL) + "}";
  }
  page += R"(],"next_since_ms":7,"has_more":false})";
  return page;
}

// The whole pass: the request, reading the 9 MB reply, the merge into a
// full history and its save.
void BM_SyncPassWithAHugePage(benchmark::State& state) {
  tv::testing::TempDir dir;
  tv::testing::FakeService fake;
  const std::string page = huge_page_text();
  fake.on("GET", "/api/dictations", tv::testing::FakeReply::json(200, page));
  tv::WakeSignal wake;
  tv::BackoffSlot backoff;
  tv::HistorySyncEnv env;
  env.history_folder = dir.path();
  env.wake = &wake;
  env.backoff = &backoff;
  env.fetch_token = [] {
    return std::optional<tv::SecretText>(tv::SecretText("h.eyJzdWIiOiJ1c2VyLTEifQ.s"));
  };
  env.load_settings = [&fake] {
    tv::Settings s;
    s.api_url = fake.base_url() + "/";
    s.sync_history = true;
    return s;
  };
  env.log = [](std::string_view) {};
  env.history_changed = [] {};
  env.clock = &tv::real_clock();
  env.device_name = tv::device_name();
  tv::HistorySync sync(env);
  const auto history = tv::history_file_in(dir.path());
  for (auto _ : state) {
    state.PauseTiming();
    (void)tv::save_history_file(history, full_history());
    std::filesystem::remove(tv::sync_state_path_beside(history));
    state.ResumeTiming();
    auto report = sync.sync_history_once();
    if (report.failure) state.SkipWithError(report.failure->message.c_str());
  }
  state.counters["MB"] = static_cast<double>(page.size()) / 1e6;
}
BENCHMARK(BM_SyncPassWithAHugePage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge alone: the fold of the page (without the history lock) and its
// application to a full history (under it).
void BM_MergeAHugePage(benchmark::State& state) {
  std::vector<tv::RemoteEntry> page;
  for (int i = 0; i < kHugePage; ++i) {
    tv::RemoteEntry r;
    r.id = "r" + std::to_string(100000 + i);
    r.text = "t";
    r.created_at_ms = 1'600'000'000'000ULL + static_cast<std::uint64_t>(i) * 1000ULL;
    page.push_back(std::move(r));
  }
  const auto local = full_history();
  double fold = 0, apply = 0;
  for (auto _ : state) {
    auto list = local;
    const auto t0 = std::chrono::steady_clock::now();
    const tv::PageMerge merge(page, {});
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(merge.apply(list));
    const auto t2 = std::chrono::steady_clock::now();
    fold += std::chrono::duration<double, std::milli>(t1 - t0).count();
    apply += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["fold_ms"] = fold / n;
  state.counters["apply_ms"] = apply / n;
}
BENCHMARK(BM_MergeAHugePage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
