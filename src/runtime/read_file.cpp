#include "runtime/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tv {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      ReadFailure* why, LinkRule links) {
  const auto fail = [why](ReadFailure kind, std::string text) -> Result<std::string> {
    if (why) *why = kind;
    return err(std::move(text));
  };
  if (why) *why = ReadFailure::kNone;
  // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                          (links == LinkRule::kRefuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int e = errno;
    return fail(e == ENOENT ? ReadFailure::kMissing : ReadFailure::kSystem, std::strerror(e));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ReadFailure::kSystem, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(ReadFailure::kNotRegular, "not a regular file");
  const auto too_large = [&] {
    return fail(ReadFailure::kTooLarge, "larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  try {
    // The size is the file system's, already within the cap; the file may
    // still grow while it is read, so the cap is checked on every piece.
    out.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char buf[64 * 1024];
    for (;;) {
      // Never more than one byte past the cap: that byte alone shows the
      // file too large.
      const std::size_t room = max_bytes - out.size();
      const ssize_t n = ::read(fd, buf, room < sizeof buf ? room + 1 : sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(ReadFailure::kSystem, std::strerror(errno));
      }
      if (n == 0) break;
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return fail(ReadFailure::kSystem, "out of memory");
  }
  return out;
}

}  // namespace tv
