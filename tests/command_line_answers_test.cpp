// `--version` and `--help` of the built program: with no display, no session
// bus and a fresh home, each prints its text and exits 0, and the program
// writes nothing at all: no second-launch socket, no settings, data or log
// folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tv::testing::ChildProcess;

struct AnswerCase {
  const char* name;
  std::vector<std::string> args;
  const char* starts_with;
  const char* contains;
};

std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(e.path(), root).string());
  return found;
}

TEST(CommandLineAnswers, VersionAndHelpPrintExitZeroAndWriteNothing) {
  const std::vector<AnswerCase> cases = {
      {"version", {"--version"}, "Talvoruna 2.12.2\n", ""},
      {"help", {"--help"}, "Usage: talvoruna", "talvoruna://start?mode="},
      {"help names the sign-in link", {"--help"}, "Usage: talvoruna", "talvoruna://auth?token="},
      // Beside a link the answer still comes first, and the link is not sent
      // to a running copy.
      {"version beside a link",
       {"talvoruna://open?page=history", "--version"},
       "Talvoruna 2.12.2\n",
       ""},
      {"the first of the two wins", {"--help", "--version"}, "Usage: talvoruna", "--version"},
  };
  const std::string exe = std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tv::testing::TempDir tmp;
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "run");
    chmod((tmp / "run").c_str(), 0700);
    const auto before = entries_below(tmp.path());
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // No DISPLAY, no WAYLAND_DISPLAY, no bus: nothing could start anyway.
    ChildProcess p(argv, tv::testing::bare_program_env(tmp.path()), true, ChildProcess::Env::kOnly);
    std::string out;
    while (auto line = p.read_line(std::chrono::seconds(60))) out += *line + "\n";
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_THAT(out, StartsWith(c.starts_with));
    EXPECT_THAT(out, HasSubstr(c.contains));
    EXPECT_EQ(entries_below(tmp.path()), before);
    EXPECT_FALSE(fs::exists(tmp / "run" / "com.talvoruna.desktop"));
  }
}

}  // namespace
