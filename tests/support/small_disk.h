// A small disk of its own for a test: a tmpfs of a few hundred KiB mounted
// in a mount namespace of a child process, reached through that child's
// root (/proc/{pid}/root), so nothing of the machine's own mounts changes
// and the disk goes with the child. Writes that do not fit fail as on a
// full disk (ENOSPC); fill() takes the free space and free() gives it back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace tv::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t kib = 512);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when no disk could be made here (no mount namespace allowed).
  const std::string& problem() const { return problem_; }
  // The disk's root as this process sees it.
  const std::filesystem::path& root() const { return root_; }

  // Takes every free byte (a filler file); free() removes it again.
  void fill();
  void free();

 private:
  pid_t child_ = -1;
  std::filesystem::path mount_point_;
  std::filesystem::path root_;
  std::string problem_;
};

}  // namespace tv::testing
