// The reader of server-sent events fed one byte at a time, as a server that
// drips its reply makes it: one unfinished block of 64 KB and one of 1 MB,
// each byte appended and the events asked for after it, as the reply sink
// does. The reading is linear when the 1 MB row's time per byte stays close
// to the 64 KB row's (the counter "ns_per_byte"); searching the whole buffer
// on every chunk made the 1 MB row take minutes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "net/sse_events.h"

namespace {

void BM_SseOneByteChunks(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  // One block that stays open until its last two bytes close it.
  std::string body = "data: ";
  body.resize(bytes - 2, 'x');
  body += "\n\n";
  std::size_t events = 0;
  double seconds = 0;
  for (auto _ : state) {
    tv::net::SseStream stream;
    const auto t0 = std::chrono::steady_clock::now();
    for (char c : body) {
      if (!stream.append(std::string_view(&c, 1))) {
        state.SkipWithError("the stream gave up");
        return;
      }
      while (stream.next_event()) ++events;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  benchmark::DoNotOptimize(events);
  state.counters["ns_per_byte"] =
      seconds * 1e9 / (static_cast<double>(bytes) * static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_SseOneByteChunks)->Arg(64 * 1024)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
