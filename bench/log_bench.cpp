// Cost of one log line on an open handle.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/app_log.h"
#include "port/known_folders.h"

static void BM_AppendLogLine(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "talvoruna-bench-log";
  tv::port::ScopedKnownFolders folders(dir, dir);
  tv::install_log_file_sink();
  tv::reset_log_handle_for_tests();
  for (auto _ : state) tv::append_log_line("[bench] a line of ordinary length for the log writer");
  tv::reset_log_handle_for_tests();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendLogLine);
