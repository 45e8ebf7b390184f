/*
 * Tells whether a file is still the one seen earlier. file_identity records what stat reports,
 * identity_is_settled says whether that record is old enough to rely on its times, and file_holds
 * compares the actual bytes through a single descriptor.
 */
#include "runtime/file_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tv {
namespace {

// Far above the file clock's tick on any system we run on.
constexpr std::int64_t kSettleNs = 100'000'000;

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file yields the identity of the file it
  // points to.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.modified_ns = ns_of(st.st_mtim);
  id.changed_ns = ns_of(st.st_ctim);
  return id;
}

bool identity_is_settled(const FileIdentity& identity) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Soon after a write, another one of equal size could carry the same timestamp. A modification
  // time in the future gives a negative age and counts as unsettled.
  return ns_of(now) - identity.modified_ns >= kSettleNs;
}

bool file_holds(const std::filesystem::path& path, const FileIdentity& identity,
                std::string_view bytes) {
  // The sign is tested first because the cast would turn a negative size into a huge one.
  if (identity.size < 0 || static_cast<std::uint64_t>(identity.size) != bytes.size()) return false;
  // O_NONBLOCK: a FIFO put in its place is never waited on (fstat rules it out).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the bytes read below belong to the file that was compared.
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_dev) == identity.device &&
              static_cast<std::uint64_t>(st.st_ino) == identity.inode &&
              static_cast<std::int64_t>(st.st_size) == identity.size;
  char buf[64 * 1024];
  std::size_t at = 0;
  while (same) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The length test comes first: a file that grew since fstat would otherwise make memcmp read
    // past the end of `bytes`.
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) same = false;
    at += got;
  }
  ::close(fd);
  // A file that shrank meanwhile ends early and leaves `at` short.
  return same && at == bytes.size();
}

}  // namespace tv
