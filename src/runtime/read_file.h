// Reading back a file we wrote ourselves, safely: the file is opened without
// blocking (a FIFO in its place must not hang the caller) and read only when
// it is a regular file, and never past a size cap, so a link to /dev/zero or
// a huge file is a read failure the caller handles like damage instead of
// a hang or an exhausted memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "runtime/result.h"

namespace tv {

// Why a read failed, for stores that treat "missing" apart from damage.
enum class ReadFailure {
  kNone,
  kMissing,     // no such file (also a dangling link)
  kNotRegular,  // a folder, FIFO, socket or device
  kTooLarge,    // more than the cap
  kSystem,      // any other error of the system (the text says which)
};

// Whether a link at the path itself is followed. Files inside a folder that
// others could reach (a recording's meta.json, the sync state) refuse one,
// so a planted link never makes us read elsewhere.
enum class LinkRule { kFollow, kRefuse };

// The whole file when it is a regular file of at most `max_bytes`. The error
// text is the system's reason or "not a regular file" / "larger than N
// bytes"; `why` (when given) tells the cases apart. A refused link is a
// system failure ("Too many levels of symbolic links").
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      ReadFailure* why = nullptr,
                                      LinkRule links = LinkRule::kFollow);

}  // namespace tv
