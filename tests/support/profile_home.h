// The profile a store's tests work in: roaming and local folders under a
// fresh temporary folder (the program's log file among them) and the
// settings folder where the program keeps its files. The history's tests
// add a manual clock whose wall time starts at `now`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/clock.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::testing {

struct ProfileHome {
  TempDir dir;
  TestFolders folders{dir / "roaming", dir / "local"};
  std::filesystem::path folder = dir / "roaming/com.talvoruna.desktop";

  // What the program's log file holds.
  std::string log() const { return read_text(dir / "local/Talvoruna/Logs/talvoruna.log"); }
};

struct HistoryHome : ProfileHome {
  explicit HistoryHome(std::int64_t now) : clock{SystemTime{std::chrono::seconds(now)}} {}
  ManualClock clock;
};

}  // namespace tv::testing
