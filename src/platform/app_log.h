// The log file: "talvoruna.log" in the folder Talvoruna/Logs of the local
// application-data folder. Every subsystem writes through append_log_line
// (runtime/log.h); the program installs this file as the log's sink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_folders.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace tv {

inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;
inline constexpr std::string_view kLogFileName = "talvoruna.log";
inline constexpr std::string_view kPreviousLogFileName = "talvoruna.log.1";

// The log file in one folder: each line is appended to "talvoruna.log" as
// "<UTC time>Z v<version> <message>\n"; past kLogRotateBytes the file becomes
// "talvoruna.log.1" and a fresh one is begun. The file is opened (and its
// folders created) with the first line. Safe from any thread.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Appends one line now: `message` escaped into one physical line, or as
  // written.
  void write(SystemTime time, std::string_view message, LogForm form = LogForm::Escaped);
  // Closes the file; the next line opens it afresh.
  void close();

 private:
  const std::filesystem::path folder_;
  std::mutex mu_;
  int fd_ = -1;
};

// The log folder of `folders`: Talvoruna/Logs in the local application-data
// folder; not created here. Without a local folder the relative folder "."
// stands in.
std::filesystem::path log_dir(const AppFolders& folders);

// Makes `file` the log's sink.
void use_log_file(std::shared_ptr<LogFile> file);

// Makes the log file in the log folder of `folders` the log's sink.
void install_log_file_sink(const AppFolders& folders);

// Creates the folders that hold `path`, then opens it for appending, as a
// regular file only: a link or a FIFO in its place is removed, never
// written through. Returns the file descriptor, or nothing when the open
// fails.
std::optional<int> open_log_file(const std::filesystem::path& path);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; an instant before 1970 reads as 1970.
std::string format_log_time(SystemTime t);

// The page command: logs the first 300 characters of `message` as the page
// wrote them (a line feed starts a new physical line).
void app_log_cmd(std::string_view message);

}  // namespace tv
