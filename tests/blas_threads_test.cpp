// The math library starts no thread of its own: not when the program starts
// (no voice model is loaded then), and not when a model is loaded and used,
// whose products run on the evaluator's own thread alone. A user's
// OPENBLAS_NUM_THREADS does not change that and is left as it was for the
// programs the program starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace {

using tv::testing::ChildProcess;

struct BlasCase {
  const char* name;
  std::vector<std::string> env;
  const char* env_after;
};

TEST(BlasThreads, NoThreadAtStartNoneAddedByAModelsProducts) {
  const std::vector<BlasCase> cases = {
      {"nothing set", {}, "env unset"},
      {"the user asks for eight", {"OPENBLAS_NUM_THREADS=8"}, "env 8"},
      {"the user asks through OpenMP's variable", {"OMP_NUM_THREADS=8"}, "env unset"},
  };
  const std::string probe = std::string(TALVORUNA_BINARY_DIR) + "/tests/blas_thread_probe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    ChildProcess p({probe}, env, true, ChildProcess::Env::kOnly);
    std::vector<std::string> lines;
    while (auto line = p.read_line(std::chrono::seconds(120))) lines.push_back(*line);
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"start 1", "opened 1", c.env_after, "embedded 1"}));
  }
}

}  // namespace
