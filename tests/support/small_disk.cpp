/*
 * Forks a child that mounts a tmpfs on a fresh folder in its own mount namespace and reports
 * success as one byte over a pipe. The parent then reaches the disk through the child's entry in
 * /proc, so the child must live as long as the disk is used. fill() and free() work on a filler
 * file there and need a disk, so check problem() first. The destructor kills the child, and the
 * mount goes with its namespace.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tv::testing {

namespace fs = std::filesystem;

namespace {

// Only system calls between fork and the end of the child: the test
// process has other threads, whose locks the child must never need.
bool small_disk_write_all(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t n = std::strlen(text);
  // The kernel wants an id map in a single write, so a short write counts as failure.
  const bool ok = ::write(fd, text, n) == static_cast<ssize_t>(n);
  ::close(fd);
  return ok;
}

// In the fallback, setgroups is denied before gid_map is written, because the kernel refuses the
// group map of an unprivileged process otherwise.
[[noreturn]] void small_disk_child(const char* mount_point, const char* options,
                                   const char* uid_map, const char* gid_map, int ready_fd) {
  char verdict = 'n';
  if (::unshare(CLONE_NEWNS) != 0) {
    // Not allowed directly: a user namespace of our own, in which we may.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !small_disk_write_all("/proc/self/setgroups", "deny") ||
        !small_disk_write_all("/proc/self/uid_map", uid_map) ||
        !small_disk_write_all("/proc/self/gid_map", gid_map)) {
      [[maybe_unused]] auto n = ::write(ready_fd, &verdict, 1);
      ::_exit(1);
    }
  }
  // Mounts are made private first; with shared propagation the tmpfs could also appear in the
  // parent's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount("tmpfs", mount_point, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0)
    verdict = 'y';
  [[maybe_unused]] auto n = ::write(ready_fd, &verdict, 1);
  ::close(ready_fd);
  if (verdict != 'y') ::_exit(1);
  // The namespace, and the disk in it, last only while this process does.
  for (;;) ::pause();
}

}  // namespace

SmallDisk::SmallDisk(std::size_t kib) {
  std::error_code ec;
  std::string templ = (fs::temp_directory_path(ec) / "tv-small-disk-XXXXXX").string();
  if (ec || !::mkdtemp(templ.data())) {
    problem_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  mount_point_ = templ;
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
  // For user 1000 this gives "0 1000 1": one id, with root inside the namespace standing for 1000
  // outside.
  const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(fds[0]);
    small_disk_child(mount_point_.c_str(), options.c_str(), uid_map.c_str(), gid_map.c_str(),
                     fds[1]);
  }
  ::close(fds[1]);
  char verdict = 'n';
  ssize_t n;
  // The parent's write end is already closed, so a child that dies without a verdict gives a read
  // of 0 instead of a hang.
  do {
    n = ::read(fds[0], &verdict, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (child_ < 0 || n != 1 || verdict != 'y') {
    problem_ = "no mount namespace for a small disk here";
    return;
  }
  root_ = fs::path("/proc") / std::to_string(child_) / "root" / mount_point_.relative_path();
}

SmallDisk::~SmallDisk() {
  // After a failed fork child_ is -1, and kill() on -1 would signal every process this user may
  // signal.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!mount_point_.empty()) fs::remove(mount_point_, ec);
}

void SmallDisk::fill() {
  const fs::path filler = root_ / ".filler";
  // O_APPEND lets a second fill() go on after the existing filler instead of overwriting it.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  // Page by page, then byte by byte into what is left.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() {
  std::error_code ec;
  fs::remove(root_ / ".filler", ec);
}

}  // namespace tv::testing
