#include "history/history_sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/settings.h"
#include "history/history_file.h"
#include "runtime/atomic_file.h"
#include "runtime/clock.h"
#include "runtime/keep_aside.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"

namespace tv {

namespace fs = std::filesystem;
using Json = json::Json;

namespace {

constexpr std::string_view kAccountSwitchLine =
    "[history-sync] a different account signed in; starting its sync fresh";

}  // namespace

fs::path sync_state_path_beside(const fs::path& history_path) {
  return history_path.parent_path() / std::string(kSyncStateFileName);
}

std::string sync_state_text(const SyncState& state) {
  Json o = Json::object();
  o["since_ms"] = state.since_ms;
  o["pending_deletes"] = Json::array();
  for (const auto& id : state.pending_deletes) o["pending_deletes"].push_back(id);
  o["clear_pending"] = state.clear_pending;
  o["account"] = state.account;
  return json::dump_pretty(o);
}

namespace {

// The state a text holds, or nothing when it does not fit.
std::optional<SyncState> read_sync_state(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  SyncState s;
  if (auto it = o.find("since_ms"); it != o.end()) {
    // Only a plain non-negative integer in range: nlohmann reads -1 as a
    // signed integer and 1.5, 1e3 and 2^64 as floating point.
    if (!it->is_number_unsigned()) return std::nullopt;
    s.since_ms = it->get<std::uint64_t>();
  }
  if (auto it = o.find("pending_deletes"); it != o.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& id : *it) {
      if (!id.is_string()) return std::nullopt;
      s.pending_deletes.push_back(id.get<std::string>());
    }
  }
  if (auto it = o.find("clear_pending"); it != o.end()) {
    if (!it->is_boolean()) return std::nullopt;
    s.clear_pending = it->get<bool>();
  }
  if (auto it = o.find("account"); it != o.end()) {
    if (!it->is_string()) return std::nullopt;
    s.account = it->get<std::string>();
  }
  return s;
}

// What the file holds, and whether a file that is there could not be read
// (damaged, cut off, too long, not a regular file, a link).
SyncState load_sync_state(const fs::path& path, bool& unreadable) {
  ReadFailure failure = ReadFailure::kNone;
  auto text = read_regular_file(path, kMaxSyncStateBytes, &failure, LinkRule::kRefuse);
  if (!text) {
    unreadable = failure != ReadFailure::kMissing;
    return {};
  }
  auto state = read_sync_state(*text);
  unreadable = !state;
  return state.value_or(SyncState{});
}

}  // namespace

SyncState parse_sync_state(std::string_view text) {
  return read_sync_state(text).value_or(SyncState{});
}

SyncState load_sync_state(const fs::path& path) {
  bool unreadable = false;
  return load_sync_state(path, unreadable);
}

void save_sync_state(const fs::path& path, const SyncState& state) {
  // Flushed and renamed like every crash-safe file: a queued delete lost in
  // a crash would bring the deleted entry back from the account.
  (void)write_file_atomically(path, sync_state_text(state), std::string(kSyncStateTempName));
}

std::mutex& sync_state_lock_for(const fs::path& path) { return writer_lock_for(path); }

HistorySyncState::HistorySyncState(fs::path state_path, WakeSignal& wake,
                                   std::function<bool()> sync_history_on,
                                   std::function<void(std::string_view)> log)
    : path_(std::move(state_path)),
      wake_(&wake),
      sync_history_on_(std::move(sync_history_on)),
      log_(std::move(log)) {}

HistorySyncState HistorySyncState::beside(const fs::path& history_path, WakeSignal& wake,
                                          std::function<Settings()> load_settings) {
  return HistorySyncState(
      sync_state_path_beside(history_path), wake,
      [load = std::move(load_settings)] {
        return load ? load().sync_history : default_settings().sync_history;
      },
      [](std::string_view line) { append_log_line(line); });
}

SyncState HistorySyncState::load() const {
  std::lock_guard lock(sync_state_lock_for(path_));
  return load_sync_state(path_);
}

void HistorySyncState::edit(const std::function<void(SyncState&)>& change) const {
  std::lock_guard lock(sync_state_lock_for(path_));
  bool unreadable = false;
  SyncState state = load_sync_state(path_, unreadable);
  change(state);
  // A file we cannot read may still hold what is owed to the account (a
  // delete cut off by a crash): it is kept before the first save over it,
  // and while it cannot be kept nothing is saved over it.
  if (unreadable && !keep_unreadable_aside()) return;
  // Written also when nothing changed: an invalid file is replaced by a
  // valid one at the next edit.
  save_sync_state(path_, state);
}

bool HistorySyncState::keep_unreadable_aside() const {
  // A folder is no state file: the save fails over it as before.
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path_, ec))) return true;
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(real_clock().system_now().time_since_epoch())
          .count();
  auto kept =
      keep_aside(path_, kSyncStateKeptStem, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  if (!kept) {
    if (log_)
      log_("[history-sync] couldn't keep the unreadable history-sync.json aside: " + kept.error());
    return false;
  }
  if (log_) log_("[history-sync] kept the unreadable history-sync.json aside as " + kept->string());
  return true;
}

void HistorySyncState::entry_added() const { wake_->notify(); }

void HistorySyncState::queue_history_clear() const {
  edit([](SyncState& s) {
    s.clear_pending = true;
    s.pending_deletes.clear();
  });
  wake_->notify();
}

void HistorySyncState::queue_history_delete(const HistoryEntry& entry) const {
  if (!is_valid_history_id(entry.id)) return;
  // An entry the account never had is owed only while sync is on; one it
  // holds is removed there whatever the setting says now.
  if (!entry.synced && !(sync_history_on_ && sync_history_on_())) return;
  edit([&](SyncState& s) {
    auto& ids = s.pending_deletes;
    if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) ids.push_back(entry.id);
  });
  wake_->notify();
}

void HistorySyncState::record_sync_account(std::string_view key) const {
  edit([&](SyncState& s) {
    if (key.empty() || key == s.account) return;
    if (s.account.empty()) {
      s.account = std::string(key);
      return;
    }
    if (log_) log_(kAccountSwitchLine);
    s = SyncState{};
    s.account = std::string(key);
  });
}

void HistorySyncState::finish_pending_clear() const {
  edit([](SyncState& s) { s.clear_pending = false; });
}

void HistorySyncState::forget_pending_delete(std::string_view id) const {
  edit([&](SyncState& s) { std::erase(s.pending_deletes, std::string(id)); });
}

void HistorySyncState::advance_sync_since(std::uint64_t since_ms) const {
  edit([&](SyncState& s) { s.since_ms = std::max(s.since_ms, since_ms); });
}

}  // namespace tv
