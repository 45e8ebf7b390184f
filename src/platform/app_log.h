// The log file: "talvoruna.log" in the folder Talvoruna/Logs of the local
// application-data folder. Every subsystem writes through append_log_line
// (runtime/log.h); the program installs this file as the log's sink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/log.h"

namespace tv {

inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;
inline constexpr std::string_view kLogFileName = "talvoruna.log";
inline constexpr std::string_view kPreviousLogFileName = "talvoruna.log.1";

// Makes the log file the log's sink: each line is appended as
// "<UTC time>Z v<version> <message>\n". Safe from any thread.
void install_log_file_sink();

// Appends one line to the log file now (what the sink does).
void write_log_file_line(SystemTime time, std::string_view message);

// The log folder; not created here. Without a local application-data
// folder the relative folder "." stands in.
std::filesystem::path log_dir();

// Creates the folders that hold `path`, then opens it for appending.
// Returns the file descriptor, or nothing when the open fails.
std::optional<int> open_log_file(const std::filesystem::path& path);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; an instant before 1970 reads as 1970.
std::string format_log_time(SystemTime t);

// The page command: logs the first 300 characters of `message`.
void app_log_cmd(std::string_view message);

// Closes the current handle so the next line opens the log afresh (tests
// that move the log folder).
void reset_log_handle_for_tests();

}  // namespace tv
