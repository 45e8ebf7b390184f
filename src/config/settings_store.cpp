#include "config/settings_store.h"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <unordered_set>

#include "build_config.h"
#include "config/call_mode.h"
#include "runtime/atomic_file.h"
#include "runtime/clock.h"
#include "runtime/file_snapshot.h"
#include "runtime/keep_aside.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/text.h"

namespace tv {

namespace {

constexpr std::string_view kFallbackLine = "[config] couldn't read settings, using defaults: ";
constexpr std::string_view kUntrustedLine =
    "[config] untrusted API address in settings; using the default";

// The value rules; `log` says whether an untrusted address is logged.
Settings normalize(Settings s, bool log);

Settings fall_back(std::string_view context) {
  std::string line(kFallbackLine);
  line += context;
  append_log_line(line);
  return default_settings();
}

// A settings file that cannot be read (damaged, not UTF-8, too large, not a
// file) holds the user's settings in a form we cannot use; a save over it
// would lose them for good. So the first save keeps it aside, byte for
// byte, as config.corrupt-{secs}.json (then -2, -3, ...), and says so.
// Called for a file the save could not read.
Status keep_unreadable_aside(const std::filesystem::path& path) {
  // A folder is no settings file: the save fails over it as before.
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return {};
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(real_clock().system_now().time_since_epoch())
          .count();
  auto kept = keep_aside(path, "config.corrupt", secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  if (!kept) {
    append_log_line("[config] couldn't keep the unreadable settings file aside: " + kept.error());
    return err("Failed to replace config file at " + path.string());
  }
  append_log_line("[config] kept the unreadable settings file aside as " + kept->string());
  return {};
}

std::string map_sales(std::string mode) { return mode == "sales" ? "meeting" : mode; }

}  // namespace

// What a read of the file gives: the record, or the reason the file could
// not be read (whose fall-back line is written at every load).
struct SettingsService::Stored {
  std::optional<Settings> record;
  std::string failure;
};

struct SettingsService::Snapshot {
  FileSnapshots<Stored> files;
};

struct SettingsSubscription::Entry {
  // Held while the callback runs, so a reset from another thread waits for
  // it; recursive, so the callback may save (and be told again) or reset.
  std::recursive_mutex mu;
  bool active = true;
  int running = 0;  // calls under way (nested ones on the holder's thread)
  SettingsService::Subscriber fn;
};

struct SettingsService::Subscribers {
  std::mutex mu;
  std::vector<std::shared_ptr<SettingsSubscription::Entry>> entries;
};

SettingsSubscription& SettingsSubscription::operator=(SettingsSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void SettingsSubscription::reset() {
  if (!entry_) return;
  SettingsService::Subscriber gone;
  {
    std::lock_guard lock(entry_->mu);
    entry_->active = false;
    // What the callback holds goes now, unless it is the caller (then it
    // goes when the call ends).
    if (entry_->running == 0) gone = std::move(entry_->fn);
  }
  entry_.reset();
}

SettingsService::SettingsService(Result<std::filesystem::path> folder)
    : folder_(std::move(folder)),
      snapshot_(std::make_unique<Snapshot>()),
      subscribers_(std::make_unique<Subscribers>()) {}

SettingsService::~SettingsService() = default;

std::shared_ptr<const SettingsService::Stored> SettingsService::read_stored(
    const std::filesystem::path& path, bool log_untrusted) const {
  // A file unchanged since the last read is not read again (nor copied).
  const auto identity = file_identity(path);
  if (identity) {
    if (auto kept = snapshot_->files.find_shared(path, *identity)) return kept;
  }
  auto remember = [&](Stored stored) {
    if (identity) snapshot_->files.keep(path, *identity, stored);
    return std::make_shared<const Stored>(std::move(stored));
  };

  // Only a regular file within the cap is read: a folder, a pipe or a
  // device in its place is a read failure, not an empty record (and a pipe
  // would block the caller).
  ReadFailure failure = ReadFailure::kNone;
  auto text = read_regular_file(path, kMaxSettingsFileBytes, &failure);
  if (!text && failure == ReadFailure::kMissing) return nullptr;
  if (!text || !text::is_valid_utf8(*text))
    return remember({std::nullopt, "Failed to read config file at " + path.string()});
  auto record = settings_from_json_text(*text);
  if (!record) return remember({std::nullopt, "Failed to parse config JSON"});
  return remember({normalize(std::move(record).value(), log_untrusted), {}});
}

Settings SettingsService::load() const {
  if (!folder_) return fall_back(folder_.error());
  const auto stored = read_stored(*folder_ / std::string(kConfigFileName), /*log_untrusted=*/true);
  if (!stored) return default_settings();
  if (stored->record) return *stored->record;
  return fall_back(stored->failure);
}

Status SettingsService::save(const Settings& settings, SettingsOrigin origin) {
  if (!folder_) return folder_.failure();
  const std::filesystem::path& dir = *folder_;

  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(dir, ec))) {
    ec.clear();
    std::filesystem::create_directories(dir, ec);
    if (ec) return err("Failed to create config directory at " + dir.string());
  }
  const auto path = dir / std::string(kConfigFileName);

  Settings copy = normalize_settings(settings);
  if (is_call_mode(copy.agent_mode)) copy.last_call_mode = copy.agent_mode;
  const std::string text = settings_to_pretty_json(copy);

  WriteLock lock(*this);
  // One read of the file as it stands: the change's `before` (quietly: the
  // record is not the one being loaded) and whether to keep it aside.
  const auto stored = read_stored(path, /*log_untrusted=*/false);
  Settings before = stored && stored->record ? *stored->record : default_settings();
  snapshot_->files.forget(path);
  if (stored && !stored->record) {
    TV_TRY(keep_unreadable_aside(path));
  }

  // Every save writes the same temporary name, so two saves must never
  // overlap: the lock (taken above) keeps the temporary file whole until it
  // is renamed.
  AtomicWriteStep step = AtomicWriteStep::kWrite;
  if (auto st = write_file_atomically(path, text, std::string(kConfigTempFileName), &step); !st) {
    if (step == AtomicWriteStep::kReplace)
      return err("Failed to replace config file at " + path.string());
    return err("Failed to write config file at " +
               (dir / std::string(kConfigTempFileName)).string());
  }
  pending_.push_back({std::move(before), std::move(copy), origin});
  return {};
}

SettingsService::WriteLock::WriteLock(SettingsService& service) : service_(service) {
  service_.lock_writers();
}

SettingsService::WriteLock::~WriteLock() { service_.unlock_writers(); }

void SettingsService::lock_writers() {
  writer_mu_.lock();
  ++depth_;
}

void SettingsService::unlock_writers() {
  std::vector<SettingsChange> changes;
  if (--depth_ == 0) changes.swap(pending_);
  writer_mu_.unlock();
  if (!changes.empty()) notify(changes);
}

Status SettingsService::update(const std::function<void(Settings&)>& change,
                               SettingsOrigin origin) {
  WriteLock lock(*this);
  if (in_flight_) {
    change(*in_flight_);
    return save(*in_flight_, origin);
  }
  Settings record = load();
  struct InFlight {
    InFlight(Settings*& slot, Settings* s) : slot_(slot) { slot_ = s; }
    ~InFlight() { slot_ = nullptr; }
    Settings*& slot_;
  } in_flight(in_flight_, &record);
  change(record);
  return save(record, origin);
}

SettingsSubscription SettingsService::subscribe(Subscriber subscriber) {
  auto entry = std::make_shared<SettingsSubscription::Entry>();
  entry->fn = std::move(subscriber);
  std::lock_guard lock(subscribers_->mu);
  std::erase_if(subscribers_->entries, [](const auto& e) {
    std::lock_guard entry_lock(e->mu);
    return !e->active;
  });
  subscribers_->entries.push_back(entry);
  return SettingsSubscription(std::move(entry));
}

void SettingsService::notify(const std::vector<SettingsChange>& changes) {
  std::vector<std::shared_ptr<SettingsSubscription::Entry>> entries;
  {
    std::lock_guard lock(subscribers_->mu);
    entries = subscribers_->entries;
  }
  for (const auto& change : changes) {
    for (const auto& entry : entries) {
      std::lock_guard lock(entry->mu);
      if (!entry->active || !entry->fn) continue;
      ++entry->running;
      entry->fn(change);
      --entry->running;
      if (!entry->active && entry->running == 0) entry->fn = nullptr;
    }
  }
}

namespace {
Settings normalize(Settings s, bool log) {
  std::string url = std::move(s.api_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const bool trusted =
      !url.empty() && (url == build::kProductionApiBase || url == build::kStagingApiBase);
  if (trusted) {
    s.api_url = std::move(url);
  } else {
    if (log) append_log_line(kUntrustedLine);
    s.api_url = std::string(build::kProductionApiBase);
  }
  if (s.app_mode == "ai_chat") s.app_mode = "ai_paste";
  // A non-finite position would be written as null, and the file would then
  // be unreadable at every later load: fall back to the default instead.
  if (!std::isfinite(s.float_position)) s.float_position = default_settings().float_position;
  s.agent_mode = map_sales(std::move(s.agent_mode));
  s.last_call_mode = map_sales(std::move(s.last_call_mode));
  return s;
}
}  // namespace

Settings normalize_settings(Settings settings) { return normalize(std::move(settings), true); }

bool is_call_mode(std::string_view mode) { return call_mode_named(mode).has_value(); }

std::optional<std::string> resolve_call_mode(const Settings& s) {
  for (const std::string* mode : {&s.agent_mode, &s.last_call_mode}) {
    if (auto m = call_mode_or_older_named(*mode)) return std::string(mode_name(*m));
  }
  return std::nullopt;
}

std::vector<std::string> clean_custom_words(std::vector<std::string> words) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen_lower;
  for (auto& word : words) {
    if (kept.size() >= kMaxCustomWords) break;
    const std::string_view inner = text::trim_white_space(word);
    if (inner.empty()) continue;
    if (text::code_point_count(inner) > kMaxCustomWordChars) continue;
    std::string trimmed(inner);
    std::string lower;
    icu::UnicodeString::fromUTF8(trimmed).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    if (!seen_lower.insert(std::move(lower)).second) continue;
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

}  // namespace tv
