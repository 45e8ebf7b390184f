// The per-user folders the system stores its files in. On this platform the
// roaming application-data folder is the XDG config folder and the local
// application-data folder is the XDG data folder.
//
// Thread-safety: any thread may call these at any time; the program asks
// once, at start, and hands the folders it works out to every part.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tv::port {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Nothing when the system does not give the folder.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
  // The user's own folder (home): masked in uploaded log lines and the base
  // of the crash-report folder.
  virtual std::optional<std::filesystem::path> profile() const = 0;
  // The per-user cache folder (the XDG cache folder): what may be lost.
  virtual std::optional<std::filesystem::path> cache() const { return std::nullopt; }
};

// Fixed folders (no cache folder), for tests and for a provider that knows none.
class FixedKnownFolders final : public KnownFolders {
 public:
  FixedKnownFolders(std::optional<std::filesystem::path> roaming,
                    std::optional<std::filesystem::path> local,
                    std::optional<std::filesystem::path> profile = std::nullopt)
      : roaming_(std::move(roaming)), local_(std::move(local)), profile_(std::move(profile)) {}
  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming_; }
  std::optional<std::filesystem::path> local_app_data() const override { return local_; }
  std::optional<std::filesystem::path> profile() const override { return profile_; }

 private:
  std::optional<std::filesystem::path> roaming_, local_, profile_;
};

}  // namespace tv::port
