#include "runtime/file_snapshot.h"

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
  return ns_of(now) - identity.modified_ns >= kSettleNs;
}

}  // namespace tv
