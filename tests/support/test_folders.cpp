/*
 * Keeps the live log files in a list, newest last, and points the log at one of them. Creating a
 * ScopedLogFile appends its file and installs it; destroying one removes it and restores the
 * newest left, or the default.
 */
#include "support/test_folders.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "support/process_defaults.h"

namespace tv::testing {

namespace {

std::mutex g_mu;
std::vector<std::shared_ptr<LogFile>>& live_files() {
  static std::vector<std::shared_ptr<LogFile>> files;
  return files;
}

// The newest live ScopedLogFile's file, or nothing.
std::shared_ptr<LogFile> newest_live() {
  // Takes g_mu itself, so callers must not hold it.
  std::lock_guard lock(g_mu);
  return live_files().empty() ? nullptr : live_files().back();
}

}  // namespace

ScopedLogFile::ScopedLogFile(std::filesystem::path folder)
    : file_(std::make_shared<LogFile>(std::move(folder))) {
  std::lock_guard lock(g_mu);
  live_files().push_back(file_);
  use_log_file(file_);
}

ScopedLogFile::~ScopedLogFile() {
  {
    // Released before restore_log_file(), which locks g_mu again.
    std::lock_guard lock(g_mu);
    auto& files = live_files();
    // Removed by identity, not from the end, so scopes may end in any order.
    files.erase(std::remove(files.begin(), files.end(), file_), files.end());
  }
  restore_log_file();
}

void restore_log_file() {
  if (auto newest = newest_live()) {
    use_log_file(newest);
  } else {
    test::install_default_log_file();
  }
}

void reopen_log_file() {
  if (auto newest = newest_live()) newest->close();
}

TestFolders::TestFolders(std::optional<std::filesystem::path> roaming,
                         std::optional<std::filesystem::path> local)
    : value_(roaming, local) {
  if (local) log_ = std::make_unique<ScopedLogFile>(log_dir(value_));
}

}  // namespace tv::testing
