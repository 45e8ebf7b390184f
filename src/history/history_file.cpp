/*
 * Reads, repairs, orders and writes the history, kept as one JSON array. A load first asks the
 * HistorySnapshots for the list belonging to the file's present identity; otherwise it reads,
 * checks and parses the file, repairs ids and keeps the result. A damaged file is moved aside and
 * the history starts empty. A save builds the whole text first, then replaces the file atomically
 * and records what it wrote. Load and save do not themselves lock the mutex from history_lock_for,
 * so a caller that loads, changes and saves must hold it throughout.
 */
#include "history/history_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "runtime/atomic_file.h"
#include "runtime/file_snapshot.h"
#include "runtime/keep_aside.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv {

namespace {

using Json = nlohmann::ordered_json;

// Two digits for each byte, high half first, so 0x0f gives "0f" and n bytes give 2n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::uint64_t unix_seconds(const Clock& clock) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
          .count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast;
  // 0 is used instead.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Moves the damaged file aside under the first free quarantine name.
Result<std::filesystem::path> quarantine(const std::filesystem::path& path, const Clock& clock) {
  return keep_aside(path, "history.corrupt", unix_seconds(clock));
}

// Carries the kind and position of a parse failure out of parse_entries, since the returned error
// holds just a text and the log line needs both.
struct Unreadable {
  json::ParseFailure failure;
};

Result<std::vector<HistoryEntry>> parse_entries(std::string_view text, Unreadable& why) {
  auto parsed = json::parse_strict(text, {}, &why.failure);
  if (!parsed) return std::move(parsed).take_error();
  // For text that is valid JSON but not a history. It fills in the failure that parse_strict sets
  // by itself for syntax errors, so the caller finds `why` complete either way.
  auto data_error = [&](std::string message) -> Error {
    why.failure.kind = json::ParseErrorKind::Data;
    why.failure.message = message;
    // The tree is checked after the whole text was read.
    json::locate_offset(text, text.size(), why.failure);
    return err(std::move(message));
  };
  const Json& root = *parsed;
  if (!root.is_array()) return data_error("invalid type, expected a list of history entries");
  // No reservation from the document's own count: a list of a million
  // zeros must fail on its first entry, not allocate for all of them.
  std::vector<HistoryEntry> entries;
  // One entry that can't be read refuses the whole list. Nothing is skipped, so a later save can't
  // silently drop it.
  for (const auto& item : root) {
    auto entry = history_entry_from_json(item);
    if (!entry) return data_error(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

void repair_ids(std::vector<HistoryEntry>& entries) {
  std::unordered_set<std::string> given;
  given.reserve(entries.size() * 2);
  for (auto& e : entries) {
    // The first entry with a valid id keeps it; later duplicates and invalid ids are replaced.
    if (!is_valid_history_id(e.id) || given.count(e.id)) {
      std::string base = repaired_history_id(e);
      std::string candidate = base;
      // Entries with the same stamp, duration and text share a base, so they become base, base-2,
      // base-3. Only ids of earlier entries are known here; if a later entry already holds the
      // chosen id, it counts as the duplicate and is renamed in its turn.
      for (int n = 2; given.count(candidate); ++n) candidate = base + "-" + std::to_string(n);
      e.id = std::move(candidate);
    }
    given.insert(e.id);
  }
}

}  // namespace

std::filesystem::path history_file_in(const std::filesystem::path& folder) {
  return folder / std::string(kHistoryFileName);
}

std::mutex& history_lock_for(const std::filesystem::path& path) { return writer_lock_for(path); }

bool is_valid_history_id(std::string_view id) {
  // The length counts bytes. The ranges below are plain ASCII, so no byte of a multi-byte UTF-8
  // character passes.
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::optional<std::uint64_t> parse_history_timestamp(std::string_view timestamp) {
  std::string_view t = text::trim_white_space(timestamp);
  // Drops a single plus sign: "+12" gives 12, while "++12" and "-1" fail the digit check below.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Digits alone can still exceed 64 bits: 18446744073709551616 gives no value rather than a
  // wrapped one.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

// A stamp that can't be read counts as 0, so its entry sorts as the oldest and is among the first
// to be cut.
std::uint64_t history_timestamp_key(std::string_view timestamp) {
  return parse_history_timestamp(timestamp).value_or(0);
}

bool compare_history_timestamps(const HistoryEntry& a, const HistoryEntry& b) {
  return history_timestamp_key(a.timestamp) < history_timestamp_key(b.timestamp);
}

void sort_history(std::vector<HistoryEntry>& entries) {
  // Pairs each key with its index, so a stamp is parsed once per entry and not at each comparison,
  // and the sort moves small pairs instead of whole entries.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(history_timestamp_key(entries[i].timestamp), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HistoryEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once, so no entry is moved from twice. The reservation comes before the
  // first move: if it fails, the caller's list is still whole.
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

void keep_newest_history(std::vector<HistoryEntry>& entries) {
  // Cuts from the front, so the list must already be sorted oldest first. With 1010 entries and a
  // limit of 1000 the first 10 go.
  if (entries.size() > kHistoryMaxEntries)
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                         entries.size() - kHistoryMaxEntries));
}

std::string plain_decimal(double value) {
  char buf[400];
  // The shortest digits that read back as the same value, never with an exponent: 2.5 gives "2.5"
  // and 1e21 gives a 1 with 21 zeros. The longest such text, a little over 300 characters, fits
  // the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string repaired_history_id(const HistoryEntry& entry) {
  // The id depends on the entry's content alone, so a file that still holds the bad id gets the
  // same repaired one at each load. Changing the fields, their order or the separators changes
  // those ids.
  std::string material = entry.timestamp;
  material += '\n';
  material += plain_decimal(entry.duration_secs);
  material += '\n';
  material += entry.text;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(material.data(), material.size(), digest, &len, EVP_sha256(), nullptr);
  // The first 10 of the 32 digest bytes give 20 hex digits. With the "h" that is 21 characters,
  // which meets the id rule and leaves room for a "-2" suffix.
  return "h" + hex(digest, 10);
}

std::shared_ptr<const HistorySnapshots::Texts> HistorySnapshots::texts_for(
    const std::shared_ptr<const std::vector<HistoryEntry>>& entries,
    const std::function<Texts(const std::vector<HistoryEntry>&)>& make) {
  std::lock_guard lock(texts_mu_);
  // Compares the pointers, not the entries: the texts are reused only for the very same list
  // object. make runs with texts_mu_ held, so a second caller waits and then gets the finished
  // texts.
  if (texts_of_ != entries || !texts_) {
    // Set before texts_of_, so if make throws, the earlier pair stays as it was.
    texts_ = std::make_shared<const Texts>(make(*entries));
    texts_of_ = entries;
  }
  return texts_;
}

Result<std::vector<HistoryEntry>> load_history_file(const std::filesystem::path& path,
                                                    const Clock& clock, HistorySnapshots* kept) {
  // Taken before the file is read. If the file changes in between, the list is kept under the old
  // identity, and the next load finds no match and reads again.
  const auto identity = kept ? file_identity(path) : std::nullopt;
  if (identity) {
    // A kept list needs no repair: it was stored after repair_ids or came from a save.
    if (auto last = kept->find(path, *identity)) return std::move(*last);
  }
  // A FIFO, a device or a file far larger than any history is damage like
  // unreadable text: kept aside, never waited on or read whole.
  ReadFailure failure = ReadFailure::kNone;
  auto text = read_regular_file(path, kHistoryMaxFileBytes, &failure);
  // No file yet means an empty history, not an error.
  if (!text && failure == ReadFailure::kMissing) return std::vector<HistoryEntry>{};
  // A failing read says nothing about the content, so the file stays in place and the caller gets
  // an error.
  if (!text && failure == ReadFailure::kSystem) return err("read: " + text.error());
  Unreadable why;
  // Starts as an error so that the branches that never parse end in the quarantine below.
  Result<std::vector<HistoryEntry>> entries = err("unread");
  std::size_t size = 0;
  if (!text) {
    why.failure.kind = json::ParseErrorKind::Data;
    why.failure.line = why.failure.column = 0;
  } else if (!text::is_valid_utf8(*text)) {
    // Not text at all: damaged like a file that is not JSON.
    size = text->size();
    why.failure.kind = json::ParseErrorKind::Syntax;
    why.failure.message = "stream did not contain valid UTF-8";
    why.failure.line = why.failure.column = 0;
  } else {
    // An empty or all-blank file is an empty history and stays where it is; the parser would
    // refuse it as damage.
    if (text::is_blank(*text)) return std::vector<HistoryEntry>{};
    size = text->size();
    try {
      entries = parse_entries(*text, why);
    } catch (const std::bad_alloc&) {
      why.failure.kind = json::ParseErrorKind::Data;
      entries = err("out of memory");
    }
  }
  if (!entries) {
    const auto& f = why.failure;
    const char* kind = json::parse_error_kind_name(f.kind);
    auto moved = quarantine(path, clock);
    // An empty list must not be returned while the damaged file is still in place: the next save
    // would overwrite it. The load fails instead.
    if (!moved) {
      append_log_line("[history] unreadable history.json and couldn't move it aside: " +
                      moved.error());
      return err("parse: " + std::string(kind) + " at line " + std::to_string(f.line) + " col " +
                 std::to_string(f.column));
    }
    std::string what;
    if (!text)
      what = text.error();
    else if (why.failure.line == 0)
      what = std::to_string(size) + " bytes, " + why.failure.message;
    else
      what = std::to_string(size) + " bytes, " + kind + " at line " + std::to_string(f.line) +
             " col " + std::to_string(f.column);
    append_log_line("[history] unreadable history.json (" + what + ") kept aside as " +
                    moved->string());
    return std::vector<HistoryEntry>{};
  }
  // Comes before the list is kept, so a later load from the snapshots gives the same ids as this
  // one.
  repair_ids(*entries);
  // identity is set only when kept is not null, so this one test covers both.
  if (identity) kept->keep(path, *identity, *entries);
  return std::move(*entries);
}

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Needed where char is signed: a byte from 0x80 up would be negative and pass the c < 0x20
    // test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Has to name each text that history_file_text writes; one left out would reach the direct writer
// unchecked.
bool all_texts_utf8(const HistoryEntry& e) {
  for (const std::string* t : {&e.id, &e.timestamp, &e.text, &e.language}) {
    if (!text::is_valid_utf8(*t)) return false;
  }
  for (const auto* t : {&e.source, &e.file_name, &e.raw_text, &e.device_name, &e.recording_id}) {
    if (*t && !text::is_valid_utf8(**t)) return false;
  }
  return true;
}

}  // namespace

std::string history_file_text(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return "[]";
  if (!std::all_of(entries.begin(), entries.end(), all_texts_utf8)) {
    // Texts handed in by callers are not checked for UTF-8; a stray byte
    // becomes U+FFFD rather than costing the whole save.
    Json list = Json::array();
    for (const auto& e : entries) {
      list.push_back(history_entry_to_json(e));
      // Set here so that the file carries recording_id even when history_entry_to_json leaves it
      // out.
      if (e.recording_id) list.back()["recording_id"] = *e.recording_id;
    }
    return json::dump_pretty(list);
  }
  // The same bytes as json::dump_pretty, written directly:
  // every change rewrites the whole file, so this is on the save's path.
  std::string out;
  // A starting size, not a limit; longer texts make the string grow.
  out.reserve(entries.size() * 256);
  out += "[\n";
  bool first_entry = true;
  for (const auto& e : entries) {
    if (!first_entry) out += ",\n";
    first_entry = false;
    out += "  {\n";
    bool first_key = true;
    // Writes the comma before a key, not after a value, so optional fields can be left out without
    // a stray comma. The key itself is not escaped and must be a plain literal.
    auto key = [&](std::string_view k) {
      if (!first_key) out += ",\n";
      first_key = false;
      out += "    \"";
      out += k;
      out += "\": ";
    };
    auto text = [&](std::string_view k, std::string_view v) {
      key(k);
      append_json_string(out, v);
    };
    text("id", e.id);
    text("timestamp", e.timestamp);
    text("text", e.text);
    key("duration_secs");
    // JSON has no form for NaN or infinity, so such a duration is written as zero.
    out += json::shortest_number_text(std::isfinite(e.duration_secs) ? e.duration_secs : 0.0);
    text("language", e.language);
    // Flags are written only when true. The order of the keys must match that of the slower path
    // above, or the two would give different files for the same entries.
    if (e.recovered) {
      key("recovered");
      out += "true";
    }
    if (e.source) text("source", *e.source);
    if (e.file_name) text("file_name", *e.file_name);
    if (e.raw_text) text("raw_text", *e.raw_text);
    if (e.synced) {
      key("synced");
      out += "true";
    }
    if (e.device_name) text("device_name", *e.device_name);
    if (e.recording_id) text("recording_id", *e.recording_id);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

Status save_history_file(const std::filesystem::path& path,
                         const std::vector<HistoryEntry>& entries, HistorySnapshots* kept) {
  std::string text;
  try {
    // Built before the disk is touched, so a failure here leaves the file and its snapshot as they
    // were.
    text = history_file_text(entries);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  // A bare file name has no parent, and creating a directory with an empty name would fail.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return err("create dir: " + ec.message());
  }
  // Forgotten before the write, so if the write fails, the next load reads what is really on disk.
  if (kept) kept->forget(path);
  AtomicWriteStep step = AtomicWriteStep::kWrite;
  auto st = write_file_atomically(path, text, {}, &step);
  if (st) {
    // The program knows what it just wrote: the next load need not parse
    // it again (the store still notices a change made from outside).
    if (kept) {
      // Taken after the replacement, so it describes the new file. Without an identity nothing is
      // kept and the next load parses the file.
      if (auto identity = file_identity(path)) {
        try {
          // Running out of memory here does not fail the save, as the file is already written.
          kept->keep_written(path, *identity, entries, std::move(text));
        } catch (const std::bad_alloc&) {
          kept->forget(path);  // read again next time
        }
      }
    }
    return {};
  }
  switch (step) {
    case AtomicWriteStep::kCreateTemp:
      return err("create temp: " + st.error());
    case AtomicWriteStep::kWrite:
      return err("write temp: " + st.error());
    case AtomicWriteStep::kSyncTemp:
      return err("sync temp: " + st.error());
    case AtomicWriteStep::kReplace:
      return err("replace: " + st.error());
  }
  // Reached only if step holds a value the switch does not list.
  return err(st.error());
}

}  // namespace tv
