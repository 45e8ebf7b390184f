#include "update/crash_reports.h"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadable = "unreadable crash report";
constexpr std::size_t kMaxSymbols = 3;
constexpr std::size_t kSymbolChars = 80;
// A crash report is a few hundred KiB; one far larger is not read.
constexpr std::size_t kMaxReportBytes = 32 * 1024 * 1024;

std::string first_chars(std::string_view s, std::size_t chars) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(s.substr(0, i));
}

bool is_report_name(const std::string& name) {
  constexpr std::string_view kStart = "talvoruna-desktop", kEnd = ".ips";
  return name.size() >= kStart.size() + kEnd.size() && name.starts_with(kStart) &&
         name.ends_with(kEnd);
}

}  // namespace

std::uint64_t parse_crash_reports_seen(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t read_crash_reports_seen(const fs::path& config_folder) {
  auto text = read_regular_file(config_folder / kCrashReportsSeenName, 4096);
  if (!text || !text::is_valid_utf8(*text)) return 0;
  return parse_crash_reports_seen(*text);
}

std::string crash_report_summary(std::string_view report) {
  const std::size_t nl = report.find('\n');
  if (nl == std::string_view::npos) return std::string(kUnreadable);
  auto doc = json::parse_bounded(report.substr(nl + 1));
  if (!doc) return std::string(kUnreadable);
  if (!doc->is_object()) *doc = json::Json::object();
  std::string kind = "unknown", signal;
  if (auto ex = doc->find("exception"); ex != doc->end() && ex->is_object()) {
    if (auto t = ex->find("type"); t != ex->end() && t->is_string()) kind = t->get<std::string>();
    if (auto s = ex->find("signal"); s != ex->end() && s->is_string())
      signal = s->get<std::string>();
  }
  std::uint64_t index = 0;
  if (auto f = doc->find("faultingThread"); f != doc->end() && f->is_number_unsigned())
    index = f->get<std::uint64_t>();
  std::vector<std::string> symbols;
  if (auto threads = doc->find("threads");
      threads != doc->end() && threads->is_array() && index < threads->size()) {
    const json::Json& thread = (*threads)[static_cast<std::size_t>(index)];
    if (thread.is_object()) {
      if (auto frames = thread.find("frames"); frames != thread.end() && frames->is_array()) {
        for (const auto& frame : *frames) {
          if (symbols.size() == kMaxSymbols) break;
          if (!frame.is_object()) continue;
          auto sym = frame.find("symbol");
          if (sym == frame.end() || !sym->is_string()) continue;
          symbols.push_back(first_chars(sym->get<std::string>(), kSymbolChars));
        }
      }
    }
  }
  std::string summary = signal.empty() ? kind : kind + " (" + signal + ")";
  for (std::size_t i = 0; i < symbols.size(); ++i)
    summary += (i == 0 ? " in " : " < ") + symbols[i];
  return summary;
}

void report_new_crash_reports(const fs::path& config_folder, const fs::path& profile,
                              const std::function<void(std::string_view)>& log) {
  const std::uint64_t seen = read_crash_reports_seen(config_folder);
  const fs::path folder = profile / kCrashReportFolder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::uint64_t newest = seen;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = text::lossy_utf8(it->path().filename().string());
    if (!is_report_name(name)) continue;
    struct stat st {};
    // A link in the folder is no report: its target is never read into the
    // log, which is uploaded.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0)
      continue;
    const auto t = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    if (t <= seen) continue;
    newest = std::max(newest, t);
    if (seen == 0) continue;
    auto text = read_regular_file(it->path(), kMaxReportBytes, nullptr, LinkRule::kRefuse);
    const std::string summary =
        text && text::is_valid_utf8(*text) ? crash_report_summary(*text) : std::string(kUnreadable);
    log("[crash] previous run crashed: " + summary + " (" + name + ")");
  }
  (void)write_file_atomically(config_folder / kCrashReportsSeenName,
                              std::to_string(std::max<std::uint64_t>(newest, 1)));
}

}  // namespace tv::update
