// The settings file: config.json in the per-user configuration folder, and
// the pure rules applied to its record.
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

// What a successful save changed, and who saved.
enum class SettingsOrigin : std::uint8_t {
  kProgram,       // any writer but the settings page's own save
  kSettingsPage,  // save_settings_cmd, the settings page's save
};

struct SettingsChange {
  // The record the file held just before the save (the defaults when there
  // was none or it could not be read), and the record written.
  Settings before;
  Settings after;
  SettingsOrigin origin = SettingsOrigin::kProgram;
};

class SettingsService;

// Keeps a subscription to the change signal; dropping it (or calling
// reset) unsubscribes. Once reset returns, the callback is not running and
// is never called again, but for a call running on this very thread (a
// callback may drop its own subscription).
class SettingsSubscription {
 public:
  SettingsSubscription() = default;
  ~SettingsSubscription() { reset(); }
  SettingsSubscription(SettingsSubscription&& other) noexcept = default;
  SettingsSubscription& operator=(SettingsSubscription&& other) noexcept;
  SettingsSubscription(const SettingsSubscription&) = delete;
  SettingsSubscription& operator=(const SettingsSubscription&) = delete;

  void reset();
  explicit operator bool() const { return entry_ != nullptr; }

  struct Entry;

 private:
  friend class SettingsService;
  explicit SettingsSubscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// The settings file, config.json in the configuration folder, as one
// object the program builds once and hands to every reader and writer.
// Readers call load(), which parses the file again only when its identity
// (device, inode, size, times) changed; writers change it through update()
// (or hold write_lock() around their own load and save).
//
// Thread-safety: every member may be called from any thread. load() never
// blocks on writers (a save replaces the file by a rename, so a load sees
// the old or the new record). Writers are serialised by the service's
// writer lock; see update() for the nesting rule.
//
// Change signal: after every successful save, each subscriber is called
// with a SettingsChange, on the thread that saved, once that thread has let
// go of the writer lock (saves nested inside update() or write_lock() are
// told, in save order, when the outermost writer ends). One subscriber is
// called by one thread at a time. A subscriber may load and save again (it
// and the others are told of that save at once) and may drop its own
// subscription; it must not wait for another thread that saves settings.
class SettingsService {
 public:
  using Subscriber = std::function<void(const SettingsChange&)>;

  // `folder` is the configuration folder (AppFolders::config_dir); a failure stays the
  // answer of every load (the defaults) and save (the error).
  explicit SettingsService(Result<std::filesystem::path> folder);
  ~SettingsService();
  SettingsService(const SettingsService&) = delete;

  // The configuration folder it was built over (or why there is none), for
  // the files that live beside the settings file.
  const Result<std::filesystem::path>& folder() const { return folder_; }
  SettingsService& operator=(const SettingsService&) = delete;

  // The stored record, normalised. Never fails and never writes: a missing
  // file gives the defaults silently; an unreadable one gives the defaults
  // and the line "[config] couldn't read settings, using defaults:
  // {context}" at every load, and stays on disk as it is.
  Settings load() const;

  // Normalises a copy of `settings`, copies a call-mode agent_mode into
  // last_call_mode, and replaces config.json crash-safely (config.json.tmp,
  // flushed, renamed, folder flushed). Takes the writer lock for the write
  // itself; a writer that loaded first must hold the lock from its load on
  // (use update).
  Status save(const Settings& settings, SettingsOrigin origin = SettingsOrigin::kProgram);

  // Loads, applies `change`, saves; all under the writer lock, so
  // concurrent writers never lose each other's keys. Inside `change`, work
  // on the record given, not on load() (the file does not hold the change
  // yet).
  //
  // Nesting: a writer may call update again from inside `change` on the
  // same thread. The inner change is applied to the outer writer's record
  // and saved at once, and the outer writer goes on with the record that
  // holds it, so neither is lost. `change` must not wait for another thread
  // that writes settings (that thread would wait for this lock), and should
  // do no window or event work: keep it to changing keys.
  Status update(const std::function<void(Settings&)>& change,
                SettingsOrigin origin = SettingsOrigin::kProgram);

  // The writer lock, for writers whose sequence does not fit update (load,
  // decide, maybe save). Recursive on one thread.
  class WriteLock {
   public:
    explicit WriteLock(SettingsService& service);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    SettingsService& service_;
  };
  [[nodiscard]] WriteLock write_lock() { return WriteLock(*this); }

  // Calls `subscriber` after every later successful save, until the
  // returned handle is dropped.
  [[nodiscard]] SettingsSubscription subscribe(Subscriber subscriber);

 private:
  void lock_writers();
  void unlock_writers();
  void notify(const std::vector<SettingsChange>& changes);

  struct Stored;
  // The file's record (normalised) or why it cannot be read, kept while the
  // file is unchanged; null when there is no file. `log_untrusted`: an
  // untrusted API address is logged when the file is parsed.
  std::shared_ptr<const Stored> read_stored(const std::filesystem::path& path,
                                            bool log_untrusted) const;

  struct Snapshot;
  struct Subscribers;
  Result<std::filesystem::path> folder_;
  std::unique_ptr<Snapshot> snapshot_;
  std::unique_ptr<Subscribers> subscribers_;

  // The writer lock; depth_, in_flight_ and pending_ belong to its holder.
  std::recursive_mutex writer_mu_;
  int depth_ = 0;
  // The record of the outermost update running, so a nested writer
  // changes it instead of a stale copy from the disk.
  Settings* in_flight_ = nullptr;
  // Saves made under the lock, told once it is let go.
  std::vector<SettingsChange> pending_;
};

// The value rules applied on every load and save: api_url kept only when it
// is, after dropping trailing "/", exactly one of the two trusted bases
// (otherwise logged and set to the production base); app_mode "ai_chat" ->
// "ai_paste"; agent_mode and last_call_mode "sales" -> "meeting".
Settings normalize_settings(Settings settings);

// One of the call modes by its name of today (see config/call_mode.h; "sales"
// is not one).
bool is_call_mode(std::string_view mode);

// The call mode from agent_mode, else last_call_mode ("sales" counts as
// "meeting"); nothing when neither holds one.
std::optional<std::string> resolve_call_mode(const Settings& settings);

// Trimmed (Unicode White_Space), non-empty words of at most 60 scalar values,
// without case-insensitive repeats (full Unicode lower-casing), first
// spelling kept, at most 200.
std::vector<std::string> clean_custom_words(std::vector<std::string> words);

}  // namespace tv
