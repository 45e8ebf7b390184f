// Cost of one log line on an open handle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "platform/app_log.h"

// Times append_log_line with one LogFile installed before the loop, so opening it is not measured;
// it is closed before its temporary folder is removed.
static void BM_AppendLogLine(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "talvoruna-bench-log";
  auto file = std::make_shared<tv::LogFile>(dir);
  tv::use_log_file(file);
  for (auto _ : state) tv::append_log_line("[bench] a line of ordinary length for the log writer");
  file->close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendLogLine);
