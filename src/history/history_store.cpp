/*
 * Adds, finds, deletes and clears transcripts, and picks recent words as context for the next
 * dictation. A change takes the file's lock, loads the whole list, edits it and saves it; only
 * after the lock is released does it tell sync_. A failed load or save returns before that, so
 * sync is not told of a change whose save failed. Search, the recording lookup and the context go
 * through list_now, which reuses the list in snapshots_ while the file is unchanged.
 */
#include "history/history_store.h"

#include <openssl/rand.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "build_config.h"
#include "config/settings_store.h"
#include "history/history_file.h"
#include "runtime/assign_or_return.h"
#include "runtime/log.h"

namespace tv {

namespace {

// A clock set before 1970 gives 0; converting the negative count to unsigned would give a huge
// timestamp instead.
std::uint64_t unix_seconds(const Clock& clock) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t random_48_bits() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system's random source failed; fall back to the kernel's.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  // The first byte ends up highest, so the mask drops the first two bytes and keeps the other six.
  // Six bytes are at most 12 hex digits, the width new_entry prints.
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v & 0xFFFF'FFFF'FFFFull;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Full Unicode lower-casing (root locale) of UTF-8 text; text ICU refuses
// stays as it is.
class LowerCaser {
 public:
  LowerCaser() {
    UErrorCode status = U_ZERO_ERROR;
    map_.reset(ucasemap_open("", 0, &status));
    // Without a map the call operator skips its loop and returns the text unchanged.
    if (U_FAILURE(status)) map_.reset();
  }
  // The result refers to out_ and is overwritten by the next call, so a caller that needs it
  // longer must copy it.
  const std::string& operator()(std::string_view text) {
    out_.resize(text.size() + 16);
    // Lower-casing can lengthen text, and the second attempt uses the size ICU asked for.
    // Seventeen "İ" take 34 bytes and get a 50-byte buffer, but their lower case needs 51.
    for (int attempt = 0; attempt < 2 && map_; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = ucasemap_utf8ToLower(map_.get(), out_.data(), static_cast<int32_t>(out_.size()),
                                       text.data(), static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out_.resize(static_cast<std::size_t>(n));
        continue;
      }
      // A buffer filled to the last byte gives only a warning about the missing terminator, which
      // does not count as a failure here.
      if (U_FAILURE(status)) break;
      out_.resize(static_cast<std::size_t>(n));
      return out_;
    }
    out_.assign(text);
    return out_;
  }

 private:
  std::unique_ptr<UCaseMap, CaseMapCloser> map_;
  std::string out_;
};

// The text is a view into the string given to words_of and is valid only as long as that string.
struct Word {
  std::string_view text;
  std::size_t code_points;
};

// Runs of characters between Unicode white space.
std::vector<Word> words_of(std::string_view s) {
  std::vector<Word> words;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  // Byte offset where the current word starts, or -1 between words.
  int32_t start = -1;
  std::size_t count = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Malformed bytes give a negative c, which counts as one character of the word and not as a
    // space.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space) {
      if (start >= 0) words.push_back({s.substr(start, at - start), count});
      start = -1;
      count = 0;
    } else {
      if (start < 0) start = at;
      ++count;
    }
  }
  // The last word has no white space after it to close it.
  if (start >= 0) words.push_back({s.substr(start, n - start), count});
  return words;
}

}  // namespace

// The folder is passed on as a copy because another argument of the same call reads it, and the
// order in which arguments are evaluated is not fixed.
HistoryStore::HistoryStore(std::filesystem::path folder, WakeSignal& sync_wake, const Clock& clock,
                           std::function<Settings()> load_settings,
                           std::shared_ptr<HistorySnapshots> snapshots)
    : HistoryStore(
          folder, clock,
          HistorySyncState::beside(history_file_in(folder), sync_wake, std::move(load_settings)),
          std::move(snapshots)) {}

// Without shared snapshots the store makes its own, so its kept list is not seen by other stores.
HistoryStore::HistoryStore(std::filesystem::path folder, const Clock& clock, HistorySyncState sync,
                           std::shared_ptr<HistorySnapshots> snapshots)
    : path_(history_file_in(folder)),
      clock_(&clock),
      sync_(std::move(sync)),
      snapshots_(snapshots ? std::move(snapshots) : std::make_shared<HistorySnapshots>()) {}

HistoryEntry HistoryStore::new_entry(std::string text, double duration_secs, std::string language,
                                     bool recovered, std::optional<std::string> source,
                                     std::optional<std::string> file_name) const {
  HistoryEntry e;
  // The id is built from this timestamp, for example 1700000123_0a1b2c3d4e5f: 23 characters, all
  // allowed by is_valid_history_id.
  e.timestamp = std::to_string(unix_seconds(*clock_));
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%012llx",
                static_cast<unsigned long long>(random_48_bits()));
  e.id = e.timestamp + "_" + suffix;
  e.text = std::move(text);
  // A non-finite length cannot be stored as a JSON number.
  e.duration_secs = std::isfinite(duration_secs) ? duration_secs : 0;
  e.language = std::move(language);
  e.recovered = recovered;
  e.source = std::move(source);
  e.file_name = std::move(file_name);
  return e;
}

Status HistoryStore::append(HistoryEntry entry) {
  {
    // The inner block ends the lock before sync_ is called.
    std::lock_guard lock(history_lock_for(path_));
    auto list = load_history_file(path_, *clock_, snapshots_.get());
    // Going on after a failed read would save a list without the old entries over the file.
    if (!list) return err("can't read history (" + list.error() + ")");
    list->push_back(std::move(entry));
    // The new entry is at the back and trimming works from the front, so adding to a full list of
    // 1000 drops the oldest entry.
    keep_newest_history(*list);
    if (auto st = save_history_file(path_, *list, snapshots_.get()); !st)
      return err("failed to save history: " + st.error());
  }
  sync_.entry_added();
  return {};
}

Status HistoryStore::record_transcription(std::string text, std::optional<std::string> raw_text,
                                          double duration_secs, std::string language,
                                          bool recovered, std::optional<std::string> recording_id) {
  HistoryEntry e = new_entry(std::move(text), duration_secs, std::move(language), recovered);
  // The raw text is kept only when it differs from the final text. The comparison uses e.text
  // because text has been moved from.
  if (raw_text && *raw_text != e.text) e.raw_text = std::move(raw_text);
  if (recording_id && !recording_id->empty()) e.recording_id = std::move(recording_id);
  auto st = append(std::move(e));
  if (!st) append_log_line("[history] not saving this transcription: " + st.error());
  return st;
}

// An empty id matches nothing, and record_transcription stores none. A history that cannot be read
// also gives false.
bool HistoryStore::holds_recording(std::string_view recording_id) const {
  if (recording_id.empty()) return false;
  bool kept = false;
  const auto list = list_now(kept);
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const HistoryEntry& e) {
    return e.recording_id && *e.recording_id == recording_id;
  });
}

Result<std::string> HistoryStore::record_file_transcription(std::string text, double duration_secs,
                                                            std::string language,
                                                            std::string file_name) {
  HistoryEntry e = new_entry(std::move(text), duration_secs, std::move(language), false,
                             std::string("upload"), std::move(file_name));
  // Copied first, because the entry is moved into append.
  std::string id = e.id;
  TV_TRY(append(std::move(e)));
  return id;
}

// A failed read looks like an empty history; the error is not passed on.
std::vector<HistoryEntry> HistoryStore::read() const {
  std::lock_guard lock(history_lock_for(path_));
  auto list = load_history_file(path_, *clock_, snapshots_.get());
  if (!list) return {};
  return std::move(*list);
}

std::vector<HistoryEntry> HistoryStore::search(std::string_view query) const {
  LowerCaser lower;
  // A copy, because lower reuses its buffer for the entry texts below.
  const std::string needle = lower(query);
  if (needle.empty()) return read();
  // An unchanged file: its kept list and the texts lower-cased once for it,
  // without copying the entries that do not match.
  bool kept_list = false;
  const auto list = list_now(kept_list);
  if (!list) return {};
  // This list is not the one in snapshots_, so another search could not reuse texts stored for it.
  if (!kept_list) return filter_history(*list, query);
  auto texts = snapshots_->texts_for(list, [&lower](const std::vector<HistoryEntry>& entries) {
    HistorySnapshots::Texts t;
    t.reserve(entries.size());
    for (const auto& e : entries) t.push_back(lower(e.text));
    return t;
  });
  std::vector<HistoryEntry> kept;
  // The texts were made one for each entry in list order, so the same index belongs to both.
  for (std::size_t i = 0; i < list->size(); ++i) {
    if ((*texts)[i].find(needle) != std::string::npos) kept.push_back((*list)[i]);
  }
  return kept;
}

Status HistoryStore::delete_entry(std::string_view id) {
  HistoryEntry removed;
  {
    std::lock_guard lock(history_lock_for(path_));
    TV_ASSIGN_OR_RETURN(auto list, load_history_file(path_, *clock_, snapshots_.get()));
    auto it =
        std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (it == list.end()) return err("Entry not found");
    // Moved out before the erase, because sync needs the entry after the lock is gone.
    removed = std::move(*it);
    list.erase(it);
    if (auto st = save_history_file(path_, list, snapshots_.get()); !st) return st;
  }
  sync_.queue_history_delete(removed);
  return {};
}

Status HistoryStore::clear() {
  std::size_t count = 0;
  {
    std::lock_guard lock(history_lock_for(path_));
    // The list is needed only for the count in the log, but a failed load still stops the clear.
    TV_ASSIGN_OR_RETURN(auto list, load_history_file(path_, *clock_, snapshots_.get()));
    count = list.size();
    if (auto st = save_history_file(path_, {}, snapshots_.get()); !st) return st;
  }
  append_log_line("[history] cleared by the user (" + std::to_string(count) + " entries)");
  sync_.queue_history_clear();
  return {};
}

std::optional<std::string> HistoryStore::recent_dictation_context() const {
  // Asked before every upload: an unchanged file's kept list is read in
  // place, without a copy of the whole history.
  bool kept = false;
  const auto list = list_now(kept);
  if (!list) return std::nullopt;
  return recent_words(*list, unix_seconds(*clock_));
}

// Sets kept to true only when the returned list is the one held in snapshots_. A null result means
// the file could not be read. The shared pointer keeps the list alive after the lock is released.
std::shared_ptr<const std::vector<HistoryEntry>> HistoryStore::list_now(bool& kept) const {
  std::lock_guard lock(history_lock_for(path_));
  const auto identity = file_identity(path_);
  if (identity) {
    if (auto list = snapshots_->find_shared(path_, *identity)) {
      kept = true;
      return list;
    }
  }
  auto loaded = load_history_file(path_, *clock_, snapshots_.get());
  if (!loaded) return nullptr;
  // The identity was taken before the load. If the file changed in between, this lookup finds
  // nothing and the loaded list is returned as not kept.
  if (identity) {
    if (auto list = snapshots_->find_shared(path_, *identity)) {
      kept = true;
      return list;
    }
  }
  kept = false;
  return std::make_shared<const std::vector<HistoryEntry>>(std::move(*loaded));
}

std::vector<HistoryEntry> filter_history(const std::vector<HistoryEntry>& entries,
                                         std::string_view query) {
  LowerCaser lower;
  std::string needle = lower(query);
  std::vector<HistoryEntry> kept;
  for (const auto& e : entries) {
    // An empty query keeps every entry.
    if (needle.empty() || lower(e.text).find(needle) != std::string::npos) kept.push_back(e);
  }
  return kept;
}

std::optional<std::string> recent_words(const std::vector<HistoryEntry>& entries,
                                        std::uint64_t now_secs) {
  constexpr std::uint64_t kWindowSecs = 180;
  constexpr std::size_t kMaxChars = 600;
  // Stops the unsigned subtraction from wrapping below zero. At 1000 the bound is 820: an entry
  // stamped 820 still counts, one stamped 819 ends the walk.
  std::uint64_t lower_bound = now_secs < kWindowSecs ? 0 : now_secs - kWindowSecs;
  std::vector<std::string_view> taken;  // newest first
  std::size_t total = 0;
  bool full = false;
  for (auto it = entries.rbegin(); it != entries.rend() && !full; ++it) {
    if (it->source || it->recovered) continue;
    auto stamp = parse_history_timestamp(it->timestamp);
    // An unreadable or future timestamp skips just this entry and does not end the walk.
    if (!stamp || *stamp > now_secs) continue;
    // Stopping here relies on the list being oldest first, so that everything further on is older
    // still.
    if (*stamp < lower_bound) break;
    auto words = words_of(it->text);
    for (auto w = words.rbegin(); w != words.rend(); ++w) {
      // Adds one for the joining space. With 595 characters taken, a 4-character word makes 600
      // and fits, while a 5-character word makes 601 and does not.
      std::size_t next = total + w->code_points + (total != 0 ? 1 : 0);
      if (next > kMaxChars) {
        // Ends the outer loop too, so a shorter, older word cannot be added across the gap.
        full = true;
        break;
      }
      total = next;
      taken.push_back(w->text);
    }
  }
  if (taken.empty()) return std::nullopt;
  std::string out;
  // The total counts characters, not bytes, so text outside ASCII may still make the string grow.
  out.reserve(total);
  // Words were taken newest first; going backwards restores their spoken order.
  for (auto w = taken.rbegin(); w != taken.rend(); ++w) {
    if (!out.empty()) out += ' ';
    out.append(*w);
  }
  return out;
}

std::filesystem::path history_folder(const AppFolders& folders) {
  if (auto dir = folders.config_dir()) return *dir;
  // Without a roaming folder the history still has a home: the current one.
  return std::filesystem::path(".") / std::string(build::kAppIdentifier);
}

}  // namespace tv
