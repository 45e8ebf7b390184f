// The one helper that writes a file so that a crash or power loss leaves
// either the old or the new content, never a torn file: write a temporary
// file beside the target, flush it, rename it over the target, flush the
// folder. Every store that must survive a crash calls this.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "runtime/result.h"

namespace tv {

// Which step of an atomic write failed: writing the temporary file, or
// moving it over the target. Callers that name the step more finely also
// see creating the temporary file and flushing it to disk apart; those
// count as writing for a caller that only tells write from replace.
enum class AtomicWriteStep { kWrite, kReplace, kCreateTemp, kSyncTemp };

// `temp_name` is the temporary file's name in the target's folder; empty
// means the target's name with ".tmp" appended. Creates missing folders.
// The error text is the system's reason; callers add their own context.
// When `failed_step` is given, a failure also says which step failed.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::string& temp_name = {},
                             AtomicWriteStep* failed_step = nullptr);

// Creates `path` only if it does not exist yet (never truncates) and writes
// `bytes` to it, flushed. Fails when the file exists.
Status create_file_exclusive(const std::filesystem::path& path, std::string_view bytes);

// The process-wide writer lock for one file, held across load-modify-save.
// Locks are keyed by the path's text, so callers must use one spelling.
std::mutex& writer_lock_for(const std::filesystem::path& path);

// Flushes a folder's entries (a rename or a new file in it) to disk; an
// empty path is the working folder. Best effort: errors are ignored.
void fsync_folder(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR; the
// system's reason when a write fails.
Status write_all(int fd, std::string_view bytes);

// Reads a whole file; the error text is the system's reason.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tv
