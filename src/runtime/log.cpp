#include "runtime/log.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/panic.h"

namespace tv {
namespace {

struct HeldLine {
  SystemTime time;
  std::string message;
  LogForm form;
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

// Set while this thread holds the log's lock, so a fatal error raised
// inside a sink does not wait for the lock its own thread holds.
thread_local bool t_holding_lock = false;

struct HoldingLock {
  HoldingLock() { t_holding_lock = true; }
  ~HoldingLock() { t_holding_lock = false; }
};

void append(std::string_view message, LogForm form) {
  auto& s = state();
  const SystemTime now = real_clock().system_now();
  std::lock_guard lock(s.mu);
  HoldingLock holding;
  if (s.sink) {
    s.sink(now, message, form);
    return;
  }
  if (s.held.size() == kMaxHeldLogLines) s.held.pop_front();
  s.held.push_back({now, std::string(message), form});
}

}  // namespace

void append_log_line(std::string_view message) { append(message, LogForm::Escaped); }

void append_log_as_written(std::string_view message) { append(message, LogForm::AsWritten); }

bool log_lock_held_here() { return t_holding_lock; }

std::string outside_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back to the start of a code point (a continuation byte is 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + " [... cut: " + std::to_string(text.size()) +
         " bytes in all]";
}

void set_log_sink(LogSink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  HoldingLock holding;
  s.sink = std::move(sink);
  if (!s.sink) return;
  for (const auto& line : s.held) s.sink(line.time, line.message, line.form);
  s.held.clear();
}

}  // namespace tv
