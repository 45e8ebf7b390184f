/*
 * Moves a file to the first free numbered name beside it. keep_aside builds one candidate after
 * another and tries each through move_without_replacing, where EEXIST means "try the next" and
 * another error ends the search.
 */
#include "runtime/keep_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tv {

int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // Only these errors point to a missing call or flag; another one, such as ENOENT, goes straight
  // back to the caller.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  // The file system cannot rename without replacing: a hard link refuses an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e == EEXIST) return e;
  std::error_code ec;
  if (std::filesystem::exists(to, ec)) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view stem,
                                         std::uint64_t unix_secs) {
  return keep_aside(path, stem, unix_secs, ".json");
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view stem,
                                         std::uint64_t unix_secs, std::string_view extension) {
  const std::string base = std::string(stem) + "-" + std::to_string(unix_secs);
  const std::string ext(extension);
  for (int n = 1;; ++n) {
    // The first try carries no number: stem "a", 5 and ".json" give "a-5.json", then "a-5-2.json".
    const std::string name = n == 1 ? base + ext : base + "-" + std::to_string(n) + ext;
    const std::filesystem::path target = path.parent_path() / name;
    const int e = move_without_replacing(path, target);
    if (e == 0) return target;
    // A taken name at n = 10000 is reported as an error too, so the loop always ends.
    if (e != EEXIST || n >= 10000) return err(std::strerror(e));
  }
}

}  // namespace tv
