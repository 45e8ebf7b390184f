// The two small files the diagnostic log upload keeps between runs, in the
// app's folder under the roaming application-data folder (the folder of
// config.json): how far "talvoruna.log" has been sent, with the launch
// marker at that point, and the device id. Nothing here reports an error: a
// file that cannot be read counts as absent, one that cannot be written is
// not written. Both are replaced whole through a temporary file and a
// rename, so a crash leaves the old content or the new, never a torn one.
//
// Threads: only the upload task calls these, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tv::update {

inline constexpr std::string_view kLogUploadCursorName = "log_upload_cursor.json";
inline constexpr std::string_view kDeviceIdName = "device_id";

struct Cursor {
  std::uint64_t offset = 0;
  std::string launch;
  bool operator==(const Cursor&) const = default;
};

// `folder` is the app's folder (AppFolders::app_folder()).
std::filesystem::path log_upload_cursor_path(const std::filesystem::path& folder);

// {"offset":N,"launch":"…"} (or [N,"…"]); the initial cursor for a file that
// is missing, unreadable, not UTF-8 or JSON, lacks or repeats a key, or
// holds a value of the wrong kind.
Cursor load_log_upload_cursor(const std::filesystem::path& folder);
// Writes {"offset":N,"launch":"…"}, compact, no line feed; the folder is not
// created (without it nothing is stored).
void save_log_upload_cursor(const std::filesystem::path& folder, const Cursor& cursor);

// The stored id when its trimmed text has at least 8 bytes; otherwise 32
// new random lowercase hex digits, stored (folder created) when possible.
std::string load_or_create_device_id(const std::filesystem::path& folder);

}  // namespace tv::update
