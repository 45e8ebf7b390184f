// What a store read from a file, kept while the file stays the same. A file
// is the same while its identity is: device, inode, size, change and
// modification times. Saves through the crash-safe writer always give a new
// inode; a file changed within the last moments is never trusted (the
// system's file times are coarse, so two writes in one tick could look
// alike), so such a read is kept for nobody and made again next time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tv {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); nothing when it
// cannot be read or is not a regular file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// False for a file changed so recently that a later change in the same tick
// of the file clock would keep the same identity.
bool identity_is_settled(const FileIdentity& identity);

// The last value read from each path, with the identity it was read at.
// Safe from any thread.
template <class T>
class FileSnapshots {
 public:
  // The value kept for `path` when the file still has `identity`.
  std::optional<T> find(const std::filesystem::path& path, const FileIdentity& identity) const {
    auto kept = find_shared(path, identity);
    if (!kept) return std::nullopt;
    return *kept;
  }
  // The same without a copy: the kept value itself, which stays valid (and
  // unchanged) after the file changes.
  std::shared_ptr<const T> find_shared(const std::filesystem::path& path,
                                       const FileIdentity& identity) const {
    std::lock_guard lock(mu_);
    auto it = kept_.find(path.native());
    if (it == kept_.end() || !(it->second.identity == identity)) return nullptr;
    return it->second.value;
  }
  // Keeps `value`, read while the file had `identity` (when that is settled).
  void keep(const std::filesystem::path& path, const FileIdentity& identity, T value) {
    std::lock_guard lock(mu_);
    if (!identity_is_settled(identity)) {
      kept_.erase(path.native());
      return;
    }
    kept_.insert_or_assign(path.native(),
                           Kept{identity, std::make_shared<const T>(std::move(value))});
  }
  // Forgets `path` (the program changed the file).
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mu_);
    kept_.erase(path.native());
  }

 private:
  struct Kept {
    FileIdentity identity;
    std::shared_ptr<const T> value;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace tv
