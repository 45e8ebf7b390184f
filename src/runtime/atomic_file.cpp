/*
 * Writes files so that the target path holds either its old content or the complete new content.
 * The bytes go into a newly created temporary file, are flushed with fsync, take the target's name
 * by rename, and the folder is flushed last; the exclusive create writes straight to its path
 * instead. None of the writers takes a lock, so a caller that loads, changes and saves holds
 * writer_lock_for around the whole sequence.
 */
#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace tv {

namespace {

std::string errno_text(int e) { return std::strerror(e); }


}  // namespace

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // Interrupted before any byte was taken, so `p` and `left` still describe the same
      // remainder.
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    // Without this check a zero return would leave `left` unchanged and the loop would never end.
    if (n == 0) return err("write accepted no bytes");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void fsync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, and open("") fails, so "." stands in for it.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// Creates the temporary file only as a new file of our own: never through a
// symbolic link, never opening a file someone else placed there. A leftover
// or planted entry that is not a folder (a torn temporary file, a link) is
// removed first; removing a link never touches what it points to.
int create_temp_exclusively(const std::filesystem::path& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Each round clears at most one entry out of the way; the bound ends the loop when something
  // keeps recreating the name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(tmp.c_str(), kFlags, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st {};
    // The entry vanished between open and lstat, so the name may be free now.
    if (::lstat(tmp.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // lstat succeeded, so errno must be set by hand: the caller builds its error text from it.
      errno = EISDIR;
      return -1;
    }
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::string& temp_name, AtomicWriteStep* failed_step) {
  // Set up front so that a failed write or close reports kWrite; the create and fsync branches
  // overwrite it with their own step.
  if (failed_step) *failed_step = AtomicWriteStep::kWrite;
  std::filesystem::path folder = target.parent_path();
  std::error_code ec;
  // The error code is dropped because a missing folder makes the open below fail with a reason of
  // its own.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::filesystem::path tmp =
      temp_name.empty() ? std::filesystem::path(target.string() + ".tmp") : folder / temp_name;

  int fd = create_temp_exclusively(tmp);
  if (fd < 0) {
    int e = errno;
    if (failed_step) *failed_step = AtomicWriteStep::kCreateTemp;
    return err(errno_text(e));
  }
  if (auto st = write_all(fd, bytes); !st) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return st;
  }
  if (::fsync(fd) != 0) {
    // Saved first, since close and unlink may change errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    if (failed_step) *failed_step = AtomicWriteStep::kSyncTemp;
    return err(errno_text(e));
  }
  // Device and inode are taken from the open descriptor, so they identify this call's file
  // whatever its name points to later.
  struct stat ours {};
  ::fstat(fd, &ours);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(errno_text(e));
  }
  if (failed_step) *failed_step = AtomicWriteStep::kReplace;
  // Only the file this call created is moved over the target: should the
  // name have been swapped since, nothing is renamed.
  struct stat now {};
  if (::lstat(tmp.c_str(), &now) != 0 || now.st_dev != ours.st_dev || now.st_ino != ours.st_ino) {
    return err("the temporary file was replaced");
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(errno_text(e));
  }
  fsync_folder(folder);
  return {};
}

Status create_file_exclusive(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno_text(errno));
  auto st = write_all(fd, bytes);
  if (st) ::fsync(fd);
  ::close(fd);
  if (st) fsync_folder(path.parent_path());
  return st;
}

std::mutex& writer_lock_for(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  // Entries are never erased, and the unique_ptr keeps each mutex at a fixed address while the map
  // grows, so the returned reference stays valid.
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(registry_mu);
  // Normalizing is textual: "a/./b" and "a/b" share a lock, but a relative and an absolute path to
  // one file do not.
  auto& slot = locks[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(errno_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  // An empty file sets failbit on `ss`, not on `in`, so it is returned as an empty string.
  ss << in.rdbuf();
  if (in.bad()) return err("read failed");
  return ss.str();
}

}  // namespace tv
