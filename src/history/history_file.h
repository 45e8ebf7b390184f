// history.json: the transcript history as one JSON array, oldest first. This
// file loads it (with id repair and quarantine of a damaged file), saves it
// crash-safely, and defines the id rule and the history ordering. The file is
// the state: a load given snapshots reuses the list read last only while the
// file's identity (device, inode, size, mtime) is unchanged.
//
// Callers hold history_lock_for(path) from before the load until after the
// save. Every function may block on the disk; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/stored_records.h"
#include "runtime/clock.h"
#include "runtime/file_snapshot.h"
#include "runtime/result.h"

namespace tv {

inline constexpr std::string_view kHistoryFileName = "history.json";
inline constexpr std::size_t kHistoryMaxEntries = 1000;
// Far above what 1000 entries can hold: a larger file is damaged input.
inline constexpr std::size_t kHistoryMaxFileBytes = 64 * 1024 * 1024;

// The folder's history.json.
std::filesystem::path history_file_in(const std::filesystem::path& folder);

// The lock that serialises every load-change-save of one history file.
// Non-reentrant; taken before the log's own lock.
std::mutex& history_lock_for(const std::filesystem::path& path);

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_history_id(std::string_view id);

// The ordering key: the timestamp trimmed of white space, read as an
// unsigned 64-bit decimal with an optional "+"; nothing when it does not
// read so.
std::optional<std::uint64_t> parse_history_timestamp(std::string_view timestamp);
// The key, with text that does not read as a number counting as 0.
std::uint64_t history_timestamp_key(std::string_view timestamp);
// True when a's key is smaller than b's.
bool compare_history_timestamps(const HistoryEntry& a, const HistoryEntry& b);
// Stable sort by the key, ascending.
void sort_history(std::vector<HistoryEntry>& entries);

// Removes entries from the front until at most kHistoryMaxEntries remain.
void keep_newest_history(std::vector<HistoryEntry>& entries);

// The id a load gives an entry whose id is missing, invalid or repeated:
// "h" and the first 10 bytes of SHA-256 over "{timestamp}\n{duration}\n{text}"
// as 20 lowercase hex digits.
std::string repaired_history_id(const HistoryEntry& entry);
// The duration as plain decimal, shortest round-trip, no exponent, no
// fraction when whole ("5", "2.5", "0.0000001").
std::string plain_decimal(double value);

// The lists last read from history files, each kept while its file is
// unchanged. The history service owns one for its folder; safe from any
// thread.
class HistorySnapshots : public FileSnapshots<std::vector<HistoryEntry>> {
 public:
  using Texts = std::vector<std::string>;
  // What `make` gives for the kept list `entries` (the search's lower-cased
  // texts), made again only for another list.
  std::shared_ptr<const Texts> texts_for(
      const std::shared_ptr<const std::vector<HistoryEntry>>& entries,
      const std::function<Texts(const std::vector<HistoryEntry>&)>& make);

 private:
  std::mutex texts_mu_;
  std::shared_ptr<const std::vector<HistoryEntry>> texts_of_;
  std::shared_ptr<const Texts> texts_;
};

// Loads the list. A missing or blank file is an empty list; a file that is
// not JSON or does not fit the entry form is moved aside as
// history.corrupt-{unix secs}.json (then "-2", "-3", ... so an earlier copy
// is never replaced) and the load gives an empty list; so is text that is
// not UTF-8, a file over kHistoryMaxFileBytes, nesting beyond the JSON
// limit, and anything that is not a regular file (a FIFO, a device link, a
// folder). Errors: "read: {}" when the system refuses the read, and "parse:
// {} at line {} col {}" when a damaged file cannot be moved aside. With
// `kept`, an unchanged file is not read again.
Result<std::vector<HistoryEntry>> load_history_file(const std::filesystem::path& path,
                                                    const Clock& clock = real_clock(),
                                                    HistorySnapshots* kept = nullptr);

// Writes the list as indented JSON through history.json.tmp (flushed, then
// renamed over the file), creating the folder. Errors: "create dir: {}",
// "create temp: {}", "write temp: {}", "sync temp: {}", "replace: {}".
// The file's list in `kept` is forgotten first, and once the file is
// replaced the list just written is kept (checked against the file's bytes
// until it settles).
Status save_history_file(const std::filesystem::path& path,
                         const std::vector<HistoryEntry>& entries,
                         HistorySnapshots* kept = nullptr);

// The file's text for a list (indented, no final newline).
std::string history_file_text(const std::vector<HistoryEntry>& entries);

}  // namespace tv
