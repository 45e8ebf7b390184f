// Log lines kept for a test, from any thread. LogCapture keeps what the
// program writes to its log while it lives (instead of the log file, which
// it puts back afterwards); LogLines keeps what a piece of code writes to
// the log function it is handed.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_log.h"
#include "runtime/log.h"
#include "support/test_folders.h"

namespace tv::testing {

// The lines kept, in order, and the looks at them both kinds share.
class KeptLines {
 public:
  KeptLines() = default;
  KeptLines(const KeptLines&) = delete;
  KeptLines& operator=(const KeptLines&) = delete;

  // The lines that begin with `prefix`, in order.
  std::vector<std::string> lines(std::string_view prefix = "") const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The lines that hold `part`, in order.
  std::vector<std::string> lines_with(std::string_view part) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // How often `line` was written, whole.
  std::size_t count(std::string_view line) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  bool has(std::string_view line) const { return count(line) != 0; }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 protected:
  void keep(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class LogCapture : public KeptLines {
 public:
  LogCapture() {
    set_log_sink([this](SystemTime, std::string_view line, LogForm) { keep(line); });
  }
  ~LogCapture() { ::tv::testing::restore_log_file(); }
};

class LogLines : public KeptLines {
 public:
  // The function to hand in; it writes here for as long as this lives.
  std::function<void(std::string_view)> log() {
    return [this](std::string_view line) { keep(line); };
  }
};

}  // namespace tv::testing
