#include "config/settings_store.h"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <unordered_set>

#include "build_config.h"
#include "config/app_folders.h"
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

constexpr std::array<std::string_view, 5> kCallModes{"coding", "meeting", "interview", "behavioral",
                                                     "system_design"};

// One lock for every writer of the settings file, in every folder: writers
// are rare, and one lock cannot be bypassed by spelling a path differently.
std::recursive_mutex& writer_mutex() {
  static std::recursive_mutex mu;
  return mu;
}

// The record of the outermost update_settings running on this thread, so a
// nested writer changes it instead of a stale copy from the disk.
thread_local Settings* t_in_flight = nullptr;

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
Status keep_unreadable_aside(const std::filesystem::path& path) {
  ReadFailure failure = ReadFailure::kNone;
  auto text = read_regular_file(path, kMaxSettingsFileBytes, &failure);
  if (!text && failure == ReadFailure::kMissing) return {};
  if (text && text::is_valid_utf8(*text) && settings_from_json_text(*text)) return {};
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

// What a load of an unchanged file gives: the record, or the reason the
// file could not be read (whose fall-back line is written at every load).
struct LoadedSettings {
  std::optional<Settings> record;
  std::string failure;
};

FileSnapshots<LoadedSettings>& loaded_settings() {
  static FileSnapshots<LoadedSettings> snapshots;
  return snapshots;
}

}  // namespace

Result<std::filesystem::path> config_dir() { return process_app_folders().config_dir(); }

Settings load_settings() {
  auto dir = config_dir();
  if (!dir) return fall_back(dir.error());
  const auto path = *dir / std::string(kConfigFileName);

  // A file unchanged since the last load is not read again.
  const auto identity = file_identity(path);
  if (identity) {
    if (auto kept = loaded_settings().find(path, *identity)) {
      if (kept->record) return *kept->record;
      return fall_back(kept->failure);
    }
  }
  auto remember = [&](LoadedSettings loaded) {
    if (identity) loaded_settings().keep(path, *identity, loaded);
    return loaded;
  };

  // Only a regular file within the cap is read: a folder, a pipe or a
  // device in its place is a read failure, not an empty record (and a pipe
  // would block the caller).
  ReadFailure failure = ReadFailure::kNone;
  auto text = read_regular_file(path, kMaxSettingsFileBytes, &failure);
  if (!text && failure == ReadFailure::kMissing) return default_settings();
  if (!text || !text::is_valid_utf8(*text)) {
    return fall_back(
        remember({std::nullopt, "Failed to read config file at " + path.string()}).failure);
  }

  auto record = settings_from_json_text(*text);
  if (!record) return fall_back(remember({std::nullopt, "Failed to parse config JSON"}).failure);
  return *remember({normalize_settings(std::move(record).value()), {}}).record;
}

Status save_settings(const Settings& settings) {
  auto dir = config_dir();
  if (!dir) return std::move(dir).take_error();

  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(*dir, ec))) {
    ec.clear();
    std::filesystem::create_directories(*dir, ec);
    if (ec) return err("Failed to create config directory at " + dir->string());
  }
  const auto path = *dir / std::string(kConfigFileName);

  Settings copy = normalize_settings(settings);
  if (is_call_mode(copy.agent_mode)) copy.last_call_mode = copy.agent_mode;
  const std::string text = settings_to_pretty_json(copy);

  std::lock_guard lock(writer_mutex());
  loaded_settings().forget(path);
  if (auto kept = keep_unreadable_aside(path); !kept) return std::move(kept).take_error();

  // Every save writes the same temporary name, so two saves must never
  // overlap: the lock (taken above) keeps the temporary file whole until it
  // is renamed.
  AtomicWriteStep step = AtomicWriteStep::kWrite;
  if (auto st = write_file_atomically(path, text, std::string(kConfigTempFileName), &step); !st) {
    if (step == AtomicWriteStep::kReplace)
      return err("Failed to replace config file at " + path.string());
    return err("Failed to write config file at " +
               (*dir / std::string(kConfigTempFileName)).string());
  }
  return {};
}

SettingsWriteLock::SettingsWriteLock() : lock_(writer_mutex()) {}
SettingsWriteLock::~SettingsWriteLock() = default;

Status update_settings(const std::function<void(Settings&)>& change) {
  SettingsWriteLock lock;
  if (t_in_flight) {
    change(*t_in_flight);
    return save_settings(*t_in_flight);
  }
  Settings record = load_settings();
  struct InFlight {
    explicit InFlight(Settings* s) { t_in_flight = s; }
    ~InFlight() { t_in_flight = nullptr; }
  } in_flight(&record);
  change(record);
  return save_settings(record);
}

Settings normalize_settings(Settings s) {
  std::string url = std::move(s.api_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const bool trusted =
      !url.empty() && (url == build::kProductionApiBase || url == build::kStagingApiBase);
  if (trusted) {
    s.api_url = std::move(url);
  } else {
    append_log_line(kUntrustedLine);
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

bool is_call_mode(std::string_view mode) {
  for (auto m : kCallModes)
    if (m == mode) return true;
  return false;
}

std::optional<std::string> resolve_call_mode(const Settings& s) {
  for (const std::string* mode : {&s.agent_mode, &s.last_call_mode}) {
    if (*mode == "sales") return std::string("meeting");
    if (is_call_mode(*mode)) return *mode;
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
