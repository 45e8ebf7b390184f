// Crash reports the system's crash reporter left for the program: files
// "talvoruna-desktop*.ips" in the crash-report folder under the profile
// folder ("Library/Logs/DiagnosticReports"; here it exists only when
// something created it). Each start reports, once, the reports written
// since the newest one considered before, whose time "crash_reports_seen"
// in the configuration folder keeps. A first scan (no usable number)
// reports nothing and only records the newest time.
//
// Threads: the start-up sequence's thread, once per launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tv::update {

inline constexpr std::string_view kCrashReportsSeenName = "crash_reports_seen";
inline constexpr std::string_view kCrashReportFolder = "Library/Logs/DiagnosticReports";

// The number in "crash_reports_seen": trimmed, an optional "+" and decimal
// digits that fit 64 bits; 0 for anything else, a missing file included.
std::uint64_t read_crash_reports_seen(const std::filesystem::path& config_folder);
std::uint64_t parse_crash_reports_seen(std::string_view text);

// "EXC_BAD_ACCESS (SIGSEGV) in a < b < c", from a report's whole text (a
// header line, then JSON); "unreadable crash report" when it is not that.
std::string crash_report_summary(std::string_view report);

// Logs "[crash] previous run crashed: {summary} ({file name})" through `log`
// for each new report, then records the newest time. Nothing is written
// when the folder cannot be listed.
void report_new_crash_reports(const std::filesystem::path& config_folder,
                              const std::filesystem::path& profile,
                              const std::function<void(std::string_view)>& log);

}  // namespace tv::update
