// Keeps the log lines written while it lives (instead of the log file) and
// puts the log file back afterwards.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_log.h"
#include "runtime/log.h"
#include "support/test_folders.h"

namespace tv::testing {

class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](SystemTime, std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { ::tv::testing::restore_log_file(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that begin with `prefix`, in order.
  std::vector<std::string> lines(std::string_view prefix = "") const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  // Whether `line` was written, whole.
  bool has(std::string_view line) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tv::testing
