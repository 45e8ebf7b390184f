// The settings file: config.json in the per-user configuration folder. There
// is no shared copy in memory; every reader calls load_settings, and every
// writer changes the file through update_settings (or holds
// SettingsWriteLock around its own load and save).
//
// Thread-safety: every function may be called from any thread. load_settings
// never blocks on writers (a save replaces the file by a rename, so a load
// sees the old or the new record). Writers are serialised by one
// process-wide lock; see SettingsWriteLock for the nesting rule.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "runtime/result.h"

namespace tv {

inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kConfigTempFileName = "config.json.tmp";
// Far above any real settings record: a larger config.json is damaged.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Vocabulary limits of clean_custom_words.
inline constexpr std::size_t kMaxCustomWords = 200;
inline constexpr std::size_t kMaxCustomWordChars = 60;

// AppFolders::config_dir of the process's folders. Never creates it.
Result<std::filesystem::path> config_dir();

// The stored record, normalised. Never fails and never writes: a missing file
// gives the defaults silently; an unreadable one gives the defaults and the
// line "[config] couldn't read settings, using defaults: {context}" at every
// load, and stays on disk as it is.
Settings load_settings();

// Normalises a copy of `settings`, copies a call-mode agent_mode into
// last_call_mode, and replaces config.json crash-safely (config.json.tmp,
// flushed, renamed, folder flushed). Takes the writer lock for the write
// itself; a writer that loaded first must hold the lock from its load on
// (use update_settings).
Status save_settings(const Settings& settings);

// Loads, applies `change`, saves; all under the writer lock, so concurrent
// writers never lose each other's keys. Inside `change`, work on the record
// given, not on load_settings (the file does not hold the change yet).
//
// Nesting: a writer may call update_settings again from inside `change` on
// the same thread. The inner change is applied to the outer writer's record
// and saved at once, and the outer writer goes on with the record that holds
// it, so neither is lost. `change` must not wait for another thread that
// writes settings (that thread would wait for this lock), and should do no
// window or event work: keep it to changing keys.
Status update_settings(const std::function<void(Settings&)>& change);

// The process-wide settings writer lock, for writers whose sequence does not
// fit update_settings (load, decide, maybe save). Recursive on one thread.
class SettingsWriteLock {
 public:
  SettingsWriteLock();
  ~SettingsWriteLock();
  SettingsWriteLock(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// The value rules applied on every load and save: api_url kept only when it
// is, after dropping trailing "/", exactly one of the two trusted bases
// (otherwise logged and set to the production base); app_mode "ai_chat" ->
// "ai_paste"; agent_mode and last_call_mode "sales" -> "meeting".
Settings normalize_settings(Settings settings);

// "coding", "meeting", "interview", "behavioral", "system_design".
bool is_call_mode(std::string_view mode);

// The call mode from agent_mode, else last_call_mode ("sales" counts as
// "meeting"); nothing when neither holds one.
std::optional<std::string> resolve_call_mode(const Settings& settings);

// Trimmed (Unicode White_Space), non-empty words of at most 60 scalar values,
// without case-insensitive repeats (full Unicode lower-casing), first
// spelling kept, at most 200.
std::vector<std::string> clean_custom_words(std::vector<std::string> words);

}  // namespace tv
