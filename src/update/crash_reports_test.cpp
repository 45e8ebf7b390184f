#include "update/crash_reports.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tv::update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kReport =
    R"x({"app_name":"talvoruna-desktop","timestamp":"2026-03-01 10:00:00"})x"
    "\n"
    R"x({"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"faultingThread":1,)x"
    R"x("threads":[{"frames":[{"symbol":"main"}]},)x"
    R"x({"frames":[{"symbol":"a"},{"imageOffset":12},{"symbol":"b"},{"symbol":"c"},{"symbol":"d"}]}]})x";

void write_report(const fs::path& path, const std::string& text, std::int64_t mtime) {
  write_text(path, text);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CrashReports, SummaryFromTheCrashedThreadsFrames) {
  const std::pair<std::string, std::string> cases[] = {
      {kReport, "EXC_BAD_ACCESS (SIGSEGV) in a < b < c"},
      {"header\n{}", "unknown"},
      {"header\n"
       R"x({"exception":{"type":"EXC_CRASH"}})x",
       "EXC_CRASH"},
      {"header\n"
       R"x({"exception":{"type":5,"signal":"SIGABRT"},"threads":[{"frames":[{"symbol":")x" +
           std::string(90, 's') + R"x("}]}]})x",
       "unknown (SIGABRT) in " + std::string(80, 's')},
      {"header\n"
       R"x({"faultingThread":-1,"threads":[{"frames":[{"symbol":"x"}]}]})x",
       "unknown in x"},
      {"header\n"
       R"x({"faultingThread":3,"threads":[{"frames":[{"symbol":"x"}]}]})x",
       "unknown"},
      {"header\n"
       R"x({"threads":[{"frames":{"symbol":"x"}}]})x",
       "unknown"},
      {R"x({"exception":{"type":"EXC_BAD_ACCESS"}})x", "unreadable crash report"},
      {"header\nnot json", "unreadable crash report"},
      {"header\n[1,2]", "unknown"},
  };
  for (const auto& [text, summary] : cases) EXPECT_EQ(crash_report_summary(text), summary) << text;
}

TEST(CrashReports, TheSeenNumberIsReadLeniently) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"42", 42},
      {"+42", 42},
      {" 42\n", 42},
      {"abc", 0},
      {"-5", 0},
      {"", 0},
      {"+", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(parse_crash_reports_seen(text), n) << text;
  TempDir dir;
  EXPECT_EQ(read_crash_reports_seen(dir.path()), 0u);
}

TEST(CrashReports, TheFirstScanRecordsTheNewestTimeAndLaterReportsAreLoggedOnce) {
  TempDir home;
  const fs::path config = home / ".config/com.talvoruna.desktop";
  const fs::path reports = home / "Library/Logs/DiagnosticReports";
  testing::LogLines log;

  // No folder: nothing logged, nothing written.
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_FALSE(fs::exists(config / "crash_reports_seen"));

  // An empty folder on a first scan: the floor of 1.
  fs::create_directories(reports);
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_EQ(read_text(config / "crash_reports_seen"), "1");
  fs::remove(config / "crash_reports_seen");

  write_report(reports / "talvoruna-desktop-2026-03-01-100000.ips", kReport, 1'700'000'100);
  write_report(reports / "talvoruna-desktop-2026-03-01-110000.ips", kReport, 1'700'000'200);
  write_report(reports / "talvoruna-desktop-late.IPS", kReport, 1'700'009'000);
  write_report(reports / "Talvoruna-desktop-late.ips", kReport, 1'700'009'000);
  write_report(reports / "other-2026.ips", kReport, 1'700'009'000);
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(read_text(config / "crash_reports_seen"), "1700000200");

  // A later report is logged at the next start, and only then.
  write_report(reports / "talvoruna-desktop-2026-03-02-090000.ips", kReport, 1'700'000'300);
  write_report(reports / "talvoruna-desktop-broken.ips", "no line feed", 1'700'000'250);
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_THAT(log.lines(),
              ::testing::UnorderedElementsAre(
                  "[crash] previous run crashed: EXC_BAD_ACCESS (SIGSEGV) in a < b < c "
                  "(talvoruna-desktop-2026-03-02-090000.ips)",
                  "[crash] previous run crashed: unreadable crash report "
                  "(talvoruna-desktop-broken.ips)"));
  EXPECT_EQ(read_text(config / "crash_reports_seen"), "1700000300");
  log.clear();
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_THAT(log.lines(), IsEmpty());

  // An unreadable number makes the next scan a first scan again.
  write_text(config / "crash_reports_seen", "abc");
  write_report(reports / "talvoruna-desktop-2026-03-03.ips", kReport, 1'700'000'400);
  report_new_crash_reports(config, home.path(), log.log());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(read_text(config / "crash_reports_seen"), "1700000400");
}

}  // namespace
}  // namespace tv::update
