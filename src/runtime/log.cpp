#include "runtime/log.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace tv {
namespace {

struct HeldLine {
  SystemTime time;
  std::string message;
};

struct LogState {
  std::mutex mu;
  LogSink sink;
  std::deque<HeldLine> held;
};

LogState& state() {
  static LogState s;
  return s;
}

}  // namespace

void append_log_line(std::string_view message) {
  auto& s = state();
  const SystemTime now = real_clock().system_now();
  std::lock_guard lock(s.mu);
  if (s.sink) {
    s.sink(now, message);
    return;
  }
  if (s.held.size() == kMaxHeldLogLines) s.held.pop_front();
  s.held.push_back({now, std::string(message)});
}

void set_log_sink(LogSink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
  if (!s.sink) return;
  for (const auto& line : s.held) s.sink(line.time, line.message);
  s.held.clear();
}

}  // namespace tv
