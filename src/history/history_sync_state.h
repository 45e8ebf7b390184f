// history-sync.json: what the history still owes the account between two
// sync passes and across restarts (a queued clear, queued single deletes),
// how far the downloads have got, and which account all that belongs to.
//
// The file is the state: every change is one load-change-save under the
// file's writer lock, applied to what the file holds at that moment, so a
// delete queued while a pass runs survives the pass's own edits. The lock is
// never held together with the history file's lock, nor while a request is
// in flight. A file that is there but cannot be read (cut off, damaged, not
// a regular file) is moved aside as history-sync.corrupt-{unix secs}.json
// (then "-2", "-3", ...) before the first edit saves over it, and the log
// says so. Every operation may block on the disk; any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/stored_records.h"
#include "runtime/wake_signal.h"

namespace tv {

inline constexpr std::string_view kSyncStateFileName = "history-sync.json";
inline constexpr std::string_view kSyncStateTempName = "history-sync.json.tmp";
// The name an unreadable state file is kept under: "{stem}-{unix secs}.json".
inline constexpr std::string_view kSyncStateKeptStem = "history-sync.corrupt";
// A longer file is not ours; it reads as the default state.
inline constexpr std::size_t kMaxSyncStateBytes = 8 * 1024 * 1024;

struct SyncState {
  std::uint64_t since_ms = 0;                // where the next download starts; only grows
  std::vector<std::string> pending_deletes;  // ids owed to the account, each once, in order
  bool clear_pending = false;                // a clear of the account's history is owed
  std::string account;                       // account key of this state; "" until known
  bool operator==(const SyncState&) const = default;
};

// history-sync.json in the folder of `history_path`.
std::filesystem::path sync_state_path_beside(const std::filesystem::path& history_path);

// The file's text for a state: two-space indented, keys in field order, no
// final newline.
std::string sync_state_text(const SyncState& state);
// Reads a state leniently: missing keys take their defaults, unknown keys
// are skipped, and anything that does not fit (not JSON, text after the
// object, a repeated key, a value of the wrong type: a negative, fractional,
// exponent or too large `since_ms`, a null `account`) gives the default state.
SyncState parse_sync_state(std::string_view text);

// The state of the file at `path`; the default state when it is missing,
// not a regular file, longer than kMaxSyncStateBytes or invalid. Logs nothing.
// Call it holding sync_state_lock_for(path).
SyncState load_sync_state(const std::filesystem::path& path);
// Writes the state crash-safely through history-sync.json.tmp, creating
// the folder. Every failure is ignored and nothing is logged.
void save_sync_state(const std::filesystem::path& path, const SyncState& state);

// The lock around every read-modify-write of one state file.
std::mutex& sync_state_lock_for(const std::filesystem::path& path);

// The state file of one history, with the queue operations the history
// calls and the edits the sync pass makes as it finishes each step. None of
// them reports an error: a failed write loses that one change.
class HistorySyncState {
 public:
  // `sync_history_on` is asked only when an entry that never reached the
  // account is deleted; `log` takes the account-switch line.
  HistorySyncState(std::filesystem::path state_path, WakeSignal& wake,
                   std::function<bool()> sync_history_on,
                   std::function<void(std::string_view)> log);

  // The state beside `history_path`, raising `wake`, with the sync_history
  // switch of `load_settings` (empty: of the default record) and the
  // program's log.
  static HistorySyncState beside(const std::filesystem::path& history_path, WakeSignal& wake,
                                 std::function<Settings()> load_settings = {});

  const std::filesystem::path& path() const { return path_; }
  WakeSignal& wake() const { return *wake_; }

  // A copy of what the file holds now, read under the lock.
  SyncState load() const;

  // A new entry was saved: only the loop's wake.
  void entry_added() const;
  // Queues a clear of the account's history (dropping queued deletes), then
  // wakes the loop. Whatever the setting and whether anyone is signed in.
  void queue_history_clear() const;
  // Queues the removal of a deleted entry's id (once), then wakes the loop;
  // does nothing at all for an id outside the id rule, or for a never-synced
  // entry while sync_history is off.
  void queue_history_delete(const HistoryEntry& entry) const;

  // The pass's edits. An empty key, or the stored one, changes nothing; a
  // first key is adopted; another account's key starts its sync fresh.
  void record_sync_account(std::string_view key) const;
  void finish_pending_clear() const;
  void forget_pending_delete(std::string_view id) const;
  // since_ms becomes the larger of the stored and the given value.
  void advance_sync_since(std::uint64_t since_ms) const;

 private:
  void edit(const std::function<void(SyncState&)>& change) const;
  // Moves an unreadable file out of the way; false when it is still there.
  bool keep_unreadable_aside() const;

  std::filesystem::path path_;
  WakeSignal* wake_;
  std::function<bool()> sync_history_on_;
  std::function<void(std::string_view)> log_;
};

}  // namespace tv
