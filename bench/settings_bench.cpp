// One settings read: of a file unchanged since the last read (what nearly
// every command does), and of a file that changed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "config/app_folders.h"
#include "config/settings_store.h"

namespace {

struct BenchFolders {
  BenchFolders() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvoruna-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~BenchFolders() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_LoadUnchangedSettings(benchmark::State& state) {
  BenchFolders dir;
  const tv::AppFolders folders(dir.path / "roaming", dir.path / "local");
  tv::SettingsService settings(folders.config_dir());
  tv::Settings s = tv::default_settings();
  s.custom_words = {"Talvoruna", "Kubernetes", "Grafana"};
  (void)settings.save(s);
  // A file written a moment ago is read again until it has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) benchmark::DoNotOptimize(settings.load());
}
BENCHMARK(BM_LoadUnchangedSettings)->Unit(benchmark::kMicrosecond);

void BM_LoadChangedSettings(benchmark::State& state) {
  BenchFolders dir;
  const tv::AppFolders folders(dir.path / "roaming", dir.path / "local");
  tv::SettingsService settings(folders.config_dir());
  (void)settings.save(tv::default_settings());
  const auto path = *folders.config_dir() / "config.json";
  for (auto _ : state) {
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    benchmark::DoNotOptimize(settings.load());
  }
}
BENCHMARK(BM_LoadChangedSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
