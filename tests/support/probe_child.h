// A probe program of the tests (tests/tools/) run as a child: it is told
// what to do a line at a time on its stdin and answers a line at a time on
// its stdout. Every line read is kept, so a failed wait can show them all.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace tv::testing {

class ProbeChild {
 public:
  // Starts the probe `name` of the build's tests folder with `env`; a wait
  // for an answer lasts `patience` unless it says otherwise.
  ProbeChild(const std::string& name, const std::vector<std::string>& env,
             std::chrono::milliseconds patience = std::chrono::seconds(20))
      : child_(std::vector<std::string>{std::string(TALVORUNA_BINARY_DIR) + "/tests/" + name}, env,
               true),
        patience_(patience) {}
  // Says "quit" and waits for the probe to end.
  ~ProbeChild() {
    child_.write_line("quit");
    child_.wait_exit();
  }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;

  // The rest of the next line that starts with `prefix`, within `timeout`.
  std::optional<std::string> next(const std::string& prefix) { return next(prefix, patience_); }
  std::optional<std::string> next(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      seen_.push_back(*line);
      if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    }
    return std::nullopt;
  }
  // Whether a line equal to `want` comes within `timeout`.
  bool expect(const std::string& want) { return expect(want, patience_); }
  bool expect(const std::string& want, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto rest = next(want, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()))) {
      if (rest->empty()) return true;
    }
    return false;
  }
  void command(const std::string& line) { child_.write_line(line); }
  std::string seen() const { return ::testing::PrintToString(seen_); }

 private:
  ChildProcess child_;
  const std::chrono::milliseconds patience_;
  std::vector<std::string> seen_;
};

// The environment of a probe that opens web views: the X session's, a
// private WebKit and home under `home`.
inline std::vector<std::string> webkit_probe_env(const XSession& x,
                                                 const std::filesystem::path& home) {
  std::vector<std::string> env = x.env();
  const auto webkit = webkit_child_env(home);
  env.insert(env.end(), webkit.begin(), webkit.end());
  env.push_back("HOME=" + home.string());
  return env;
}

}  // namespace tv::testing
