// The program's per-user folders, worked out once from the system's known
// folders when the program starts and handed to every part that keeps files.
// A value: copy it freely, from any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime/result.h"

namespace tv {

namespace port {
class KnownFolders;
}

class AppFolders {
 public:
  // Knows no folder.
  AppFolders() = default;
  AppFolders(std::optional<std::filesystem::path> roaming,
             std::optional<std::filesystem::path> local,
             std::optional<std::filesystem::path> cache = std::nullopt)
      : roaming_(std::move(roaming)), local_(std::move(local)), cache_(std::move(cache)) {}

  // The system's roaming and local application-data folders, as given.
  const std::optional<std::filesystem::path>& roaming() const { return roaming_; }
  const std::optional<std::filesystem::path>& local() const { return local_; }
  // The system's cache folder, as given.
  const std::optional<std::filesystem::path>& cache() const { return cache_; }

  // The roaming folder joined with the app identifier. Fails with "Could not
  // determine config directory" when the system gives no (absolute) roaming
  // folder; a relative fallback such as the current folder is never used.
  Result<std::filesystem::path> config_dir() const;

  // The app identifier's folder under the roaming folder, under "." when the
  // system names none: files still go into "./com.talvoruna.desktop/...",
  // never straight into the current folder.
  std::filesystem::path app_folder() const;

  // The cache folder joined with the app identifier, where everything that
  // may be lost goes (the web view's and the media library's caches);
  // nothing when the system gives no absolute cache folder.
  std::optional<std::filesystem::path> app_cache_dir() const;

 private:
  std::optional<std::filesystem::path> roaming_;
  std::optional<std::filesystem::path> local_;
  std::optional<std::filesystem::path> cache_;
};

// The folders as `known` gives them now.
AppFolders app_folders_from(const port::KnownFolders& known);

}  // namespace tv
