// Moving a damaged file out of the way without losing it: the file is
// renamed, byte for byte, to "{stem}-{secs}.json" in its own folder, then
// "{stem}-{secs}-2.json", "-3", ... so an earlier copy is never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runtime/result.h"

namespace tv {

// Renames `from` to `to` only when `to` does not exist yet. Gives 0 or errno.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `path` to the first free name "{stem}-{unix_secs}[-N].json" beside
// it ("history.corrupt", 1700000000 → "history.corrupt-1700000000.json").
// The new path, or the system's reason.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view stem,
                                         std::uint64_t unix_secs);
// The same with another extension ("" for none): "{stem}-{unix_secs}[-N]{extension}".
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view stem,
                                         std::uint64_t unix_secs, std::string_view extension);

}  // namespace tv
