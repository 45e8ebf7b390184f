#include "platform/app_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "build_config.h"
#include "runtime/text.h"

namespace tv {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (era-based).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void write_whole(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The message as one line that cannot pass for another: bytes that are not
// UTF-8 become U+FFFD, and control characters (a line feed most of all, but
// also C1 controls and the Unicode line separators) are written as escapes,
// so text from outside (a socket, a reply, a link) can never start a line
// of its own. Ordinary text is written as it is.
void append_message(std::string& line, std::string_view message) {
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t n = message.size();
  char esc[12];
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) {
      line += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n')
        line += "\\n";
      else if (c == '\r')
        line += "\\r";
      else if (c == '\t')
        line += "\\t";
      else {
        std::snprintf(esc, sizeof esc, "\\x%02X", c);
        line += esc;
      }
      ++i;
      continue;
    }
    const text::Decoded unit = text::decode_at(message, i);
    if (!unit.valid) {
      line += text::kReplacementUtf8;  // U+FFFD for the one bad byte
      ++i;
      continue;
    }
    const char32_t cp = unit.code_point;
    const std::size_t len = unit.length;
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
      line += esc;
    } else {
      line.append(message.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string format_log_time(SystemTime t) {
  using namespace std::chrono;
  std::int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  if (t.time_since_epoch() < SystemTime::duration::zero()) ms = 0;
  std::int64_t secs = ms / 1000;
  unsigned millis = static_cast<unsigned>(ms % 1000);
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  std::int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u.%03uZ", y, mo, d,
                static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod % 3600 / 60),
                static_cast<unsigned>(sod % 60), millis);
  return buf;
}

std::filesystem::path log_dir(const AppFolders& folders) {
  return folders.local().value_or(std::filesystem::path(".")) / "Talvoruna" / "Logs";
}

std::optional<int> open_log_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Appended to only as a regular file: a link or a FIFO in its place is
  // never written through nor waited on; it is removed (a link's target is
  // left alone) and a fresh file begun. A folder there means no log file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
      return std::nullopt;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    if (::unlink(path.c_str()) != 0) return std::nullopt;
  }
  return std::nullopt;
}

void use_log_file(std::shared_ptr<LogFile> file) {
  set_log_sink([file = std::move(file)](SystemTime time, std::string_view message, LogForm form) {
    file->write(time, message, form);
  });
}

void install_log_file_sink(const AppFolders& folders) {
  use_log_file(std::make_shared<LogFile>(log_dir(folders)));
}

LogFile::~LogFile() { close(); }

void LogFile::close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogFile::write(SystemTime time, std::string_view message, LogForm form) {
  std::string line = format_log_time(time);
  line += " v";
  line += build::kAppVersion;
  line += ' ';
  if (form == LogForm::AsWritten)
    line += message;
  else
    append_message(line, message);
  line += '\n';

  std::lock_guard lock(mu_);
  const auto file = folder_ / kLogFileName;
  if (fd_ < 0) {
    if (auto fd = open_log_file(file)) fd_ = *fd;
    if (fd_ < 0) return;
  }
  write_whole(fd_, line);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
    ::rename(file.c_str(), (folder_ / kPreviousLogFileName).c_str());
    auto fresh = open_log_file(file);
    ::close(fd_);
    fd_ = fresh.value_or(-1);
  }
}

void app_log_cmd(std::string_view message) {
  append_log_as_written(text::code_point_prefix(message, 300));
}

}  // namespace tv
