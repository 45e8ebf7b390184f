// The per-user folders the system stores its files in. On this platform the
// roaming application-data folder is the XDG config folder and the local
// application-data folder is the XDG data folder.
//
// Thread-safety: any thread may call these at any time.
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
};

// The provider in force: the one installed (the program installs the
// system's); until one is installed it knows no folder.
std::shared_ptr<const KnownFolders> known_folders();
void set_known_folders(std::shared_ptr<const KnownFolders> provider);

// Fixed folders, for tests and for a provider that knows none.
class FixedKnownFolders final : public KnownFolders {
 public:
  FixedKnownFolders(std::optional<std::filesystem::path> roaming,
                    std::optional<std::filesystem::path> local)
      : roaming_(std::move(roaming)), local_(std::move(local)) {}
  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming_; }
  std::optional<std::filesystem::path> local_app_data() const override { return local_; }

 private:
  std::optional<std::filesystem::path> roaming_, local_;
};

// Installs fixed folders for the life of the object, then restores.
class ScopedKnownFolders {
 public:
  ScopedKnownFolders(std::optional<std::filesystem::path> roaming,
                     std::optional<std::filesystem::path> local);
  ~ScopedKnownFolders();
  ScopedKnownFolders(const ScopedKnownFolders&) = delete;
  ScopedKnownFolders& operator=(const ScopedKnownFolders&) = delete;

 private:
  std::shared_ptr<const KnownFolders> previous_;
};

}  // namespace tv::port
