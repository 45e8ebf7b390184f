// The per-user folders of a test: the folders value it hands to what it
// builds, and the log file written into the local folder while it lives.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "config/app_folders.h"
#include "platform/app_log.h"

namespace tv::testing {

// A log file in `folder` is the log's sink while this lives; afterwards the
// sink of the newest one still alive, else the process's own log file.
class ScopedLogFile {
 public:
  explicit ScopedLogFile(std::filesystem::path folder);
  ~ScopedLogFile();
  ScopedLogFile(const ScopedLogFile&) = delete;
  ScopedLogFile& operator=(const ScopedLogFile&) = delete;

  // The file is closed; the next line opens it afresh (a test that removes
  // or replaces the file).
  void reopen() { file_->close(); }
  std::filesystem::path path() const { return file_->folder() / kLogFileName; }

 private:
  std::shared_ptr<LogFile> file_;
};

// Puts the log sink back as ScopedLogFile says (after a test's own sink).
void restore_log_file();

// Closes the newest live ScopedLogFile's file; its next line opens it afresh
// (a test that removes or replaces the file). Nothing without one.
void reopen_log_file();

class TestFolders {
 public:
  // A log file is kept only with a local folder (never in the current one).
  TestFolders(std::optional<std::filesystem::path> roaming,
              std::optional<std::filesystem::path> local);
  const AppFolders& value() const { return value_; }
  operator const AppFolders&() const { return value_; }
  // The file of the log folder.
  std::filesystem::path log_file() const { return log_dir(value_) / kLogFileName; }

 private:
  AppFolders value_;
  std::unique_ptr<ScopedLogFile> log_;
};

}  // namespace tv::testing
