#include "update/log_upload_cursor.h"

#include <sys/random.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::update {

namespace fs = std::filesystem;

namespace {

// Both files are a few dozen bytes; anything larger is not ours.
constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_regular_file(path, kMaxStateFileBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Cursor> cursor_from(const json::Json& offset, const json::Json& launch) {
  if (!offset.is_number_unsigned() || !launch.is_string()) return std::nullopt;
  return Cursor{offset.get<std::uint64_t>(), launch.get<std::string>()};
}

}  // namespace

fs::path log_upload_cursor_path(const fs::path& folder) { return folder / kLogUploadCursorName; }

Cursor load_log_upload_cursor(const fs::path& folder) {
  auto text = read_text(log_upload_cursor_path(folder));
  if (!text) return {};
  auto doc = json::parse_strict(*text);
  if (!doc) return {};
  std::optional<Cursor> c;
  if (doc->is_object()) {
    if (doc->contains("offset") && doc->contains("launch"))
      c = cursor_from((*doc)["offset"], (*doc)["launch"]);
  } else if (doc->is_array() && doc->size() == 2) {
    c = cursor_from((*doc)[0], (*doc)[1]);
  }
  return c.value_or(Cursor{});
}

void save_log_upload_cursor(const fs::path& folder, const Cursor& cursor) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  json::Json j = json::Json::object();
  j["offset"] = cursor.offset;
  j["launch"] = cursor.launch;
  (void)write_file_atomically(log_upload_cursor_path(folder), json::dump_compact(j));
}

std::string load_or_create_device_id(const fs::path& folder) {
  const fs::path path = folder / kDeviceIdName;
  if (auto text = read_text(path)) {
    const std::string_view trimmed = text::trim_white_space(*text);
    if (trimmed.size() >= 8) return std::string(trimmed);
  }
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) break;
  }
  if (got < sizeof bytes) {
    // The kernel's source failed (it does not on a working system): the
    // library's device source stands in.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)write_file_atomically(path, id);
  return id;
}

}  // namespace tv::update
