/*
 * Turns ids into folders below the recordings folder, and records into the bytes of meta.json and
 * back. A folder is looked up only for an id that passes the character rule, so the joined path
 * stays inside. A change to an existing record holds one lock around the strict read and the
 * atomic write. The WAV header is built in memory from integers, without touching the disk.
 */
#include "call/recording_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"

namespace tv::call {

namespace fs = std::filesystem;

namespace {

// Plain ranges keep the locale out of it, and bytes from 0x80 up fail. Without dot, slash or
// backslash in the set, an id that passes can't climb out of its folder.
bool allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8);
}

// Lowest byte first, as RIFF wants: 64036 (0xFA24) becomes 24 FA 00 00.
void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

LogLine default_log() {
  return [](std::string_view line) { append_log_line(line); };
}

std::optional<fs::path> recordings_dir(const AppFolders& folders) {
  if (!folders.roaming()) return std::nullopt;
  return folders.app_folder() / "recordings";
}

// The result can be empty ("..." leaves nothing) or longer than 64, so it still has to pass
// is_valid_recording_id before it names a folder.
std::string clean_recording_id(std::string_view id) {
  std::string out;
  for (char c : id)
    if (allowed_char(c)) out.push_back(c);
  return out;
}

bool is_valid_recording_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!allowed_char(c)) return false;
  return true;
}

std::optional<fs::path> recording_folder(const std::optional<fs::path>& recordings,
                                         std::string_view id) {
  if (!recordings || !is_valid_recording_id(id)) return std::nullopt;
  return *recordings / std::string(id);
}

bool recording_meta_file(const std::optional<fs::path>& recordings, std::string_view id) {
  auto folder = recording_folder(recordings, id);
  if (!folder) return false;
  std::error_code ec;
  // Looks at the entry itself, so a link named meta.json doesn't count even when it leads to a
  // regular file.
  return fs::is_regular_file(fs::symlink_status(*folder / kMetaFileName, ec));
}

std::optional<std::string> plain_file_name(const std::optional<std::string>& name) {
  if (!name || name->empty() || *name == "." || *name == "..") return std::nullopt;
  if (name->find('/') != std::string::npos || name->find('\\') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

std::string rejoin_recording_id(const fs::path& recordings, std::string_view session_id) {
  auto taken = [&](unsigned n) {
    std::error_code ec;
    // The link itself is looked at, so a dangling one counts as taken too.
    auto st =
        fs::symlink_status(recordings / (std::string(session_id) + "-" + std::to_string(n)), ec);
    return fs::exists(st);
  };
  unsigned n = 2;
  while (n < 1000 && taken(n)) ++n;
  // Past 1000 only when that part exists as well: never reuse a folder.
  while (n >= 1000 && taken(n) && n < 1'000'000) ++n;
  return std::string(session_id) + "-" + std::to_string(n);
}

std::string encode_recording_meta(const RecordingMeta& meta) {
  return json::dump_pretty(recording_meta_to_json(meta));
}

std::optional<RecordingMeta> read_recording_meta(const fs::path& folder) {
  auto text = read_regular_file(folder / kMetaFileName, kMaxMetaBytes, nullptr, LinkRule::kRefuse);
  if (!text) return std::nullopt;
  auto parsed = json::parse_strict(*text);
  if (!parsed) return std::nullopt;
  auto meta = recording_meta_from_json(*parsed);
  if (!meta) return std::nullopt;
  return std::move(meta).value();
}

Status write_recording_meta(const fs::path& folder, const RecordingMeta& meta) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return err("the recording folder is gone");
  return write_file_atomically(folder / kMetaFileName, encode_recording_meta(meta));
}

std::mutex& recording_meta_lock(const fs::path& folder) {
  return writer_lock_for(folder / kMetaFileName);
}

std::optional<RecordingMeta> update_recording_meta_file(
    const fs::path& folder, const std::function<bool(RecordingMeta&)>& change) {
  // Held from the read until the write is done. The mutex is not recursive, so `change` must not
  // update the same folder again.
  std::lock_guard lock(recording_meta_lock(folder));
  auto meta = read_recording_meta(folder);
  if (!meta || !change(*meta)) return std::nullopt;
  if (!write_recording_meta(folder, *meta)) return std::nullopt;
  return meta;
}

std::array<char, kWavHeaderBytes> wav_header(std::uint16_t channels, std::uint64_t data_bytes) {
  // Capping first leaves room for the 36 added below: 4294967259 + 36 = 4294967295, the largest
  // 32-bit value, so the sum can't wrap.
  const std::uint32_t data = static_cast<std::uint32_t>(std::min(data_bytes, kMaxWavDataBytes));
  const std::uint16_t block = static_cast<std::uint16_t>(channels * 2);
  std::array<char, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
  put_u32(h.data() + 4, data + 36);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, channels);
  put_u32(h.data() + 24, 16000);
  // Bytes per second: stereo has blocks of 4 bytes, so 16000 * 4 = 64000.
  put_u32(h.data() + 28, 16000u * block);
  put_u16(h.data() + 32, block);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data);
  return h;
}

}  // namespace tv::call
