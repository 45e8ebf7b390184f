/*
 * Derives the program's own folders by joining the app identifier to the system folders held in
 * AppFolders; nothing here creates or looks at a folder on disk.
 */
#include "config/app_folders.h"

#include <string>

#include "build_config.h"
#include "port/known_folders.h"

namespace tv {

Result<std::filesystem::path> AppFolders::config_dir() const {
  if (!roaming_ || roaming_->empty() || !roaming_->is_absolute())
    return err("Could not determine config directory");
  return *roaming_ / std::string(build::kAppIdentifier);
}

std::filesystem::path AppFolders::app_folder() const {
  // Unlike config_dir, this takes a relative roaming folder as it is: "rel" gives a folder under
  // "rel", where config_dir fails.
  std::filesystem::path base = roaming_ ? *roaming_ : std::filesystem::path(".");
  return base / std::string(build::kAppIdentifier);
}

std::optional<std::filesystem::path> AppFolders::app_cache_dir() const {
  if (!cache_ || !cache_->is_absolute()) return std::nullopt;
  return *cache_ / std::string(build::kAppIdentifier);
}

AppFolders app_folders_from(const port::KnownFolders& known) {
  return AppFolders(known.roaming_app_data(), known.local_app_data(), known.cache());
}

}  // namespace tv
