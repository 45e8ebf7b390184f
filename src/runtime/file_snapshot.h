// What a store read from a file, kept while the file stays the same. A file
// is the same while its identity is: device, inode, size, change and
// modification times. Saves through the crash-safe writer always give a new
// inode; a file changed within the last moments is never trusted (the
// system's file times are coarse, so two writes in one tick could look
// alike), so such a read is kept for nobody and made again next time.
// What the program wrote itself is kept at once with the bytes it wrote:
// until the file has settled, each use compares the file's bytes with them
// (a read, no parse), so a change within the same tick is still noticed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// True when the file at `path` still has `identity` and holds exactly
// `bytes`; false when it cannot be read.
bool file_holds(const std::filesystem::path& path, const FileIdentity& identity,
                std::string_view bytes);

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
  // unchanged) after the file changes. A value the program wrote is checked
  // against the file's bytes until the file has settled.
  std::shared_ptr<const T> find_shared(const std::filesystem::path& path,
                                       const FileIdentity& identity) const {
    std::shared_ptr<const T> value;
    std::shared_ptr<const std::string> written;
    {
      std::lock_guard lock(mu_);
      auto it = kept_.find(path.native());
      if (it == kept_.end() || !(it->second.identity == identity)) return nullptr;
      if (!it->second.written) return it->second.value;
      value = it->second.value;
      written = it->second.written;
    }
    // Settled before the read: a change after this look gets a later file
    // time, so once these bytes match the identity alone is enough.
    const bool settled = identity_is_settled(identity);
    const bool same = file_holds(path, identity, *written);
    std::lock_guard lock(mu_);
    auto it = kept_.find(path.native());
    const bool still = it != kept_.end() && it->second.value == value;
    if (!same) {
      if (still) kept_.erase(it);
      return nullptr;
    }
    if (still && settled) it->second.written.reset();
    return value;
  }
  // Keeps `value`, read while the file had `identity` (when that is settled).
  void keep(const std::filesystem::path& path, const FileIdentity& identity, T value) {
    std::lock_guard lock(mu_);
    if (!identity_is_settled(identity)) {
      kept_.erase(path.native());
      return;
    }
    kept_.insert_or_assign(path.native(),
                           Kept{identity, std::make_shared<const T>(std::move(value)), nullptr});
  }
  // Keeps `value`, which the program has just written to the file as
  // `written`, the file then having `identity`. Kept even while the file is
  // unsettled: finds compare the file with `written` until it settles.
  void keep_written(const std::filesystem::path& path, const FileIdentity& identity, T value,
                    std::string written) {
    std::lock_guard lock(mu_);
    std::shared_ptr<const std::string> check;
    if (!identity_is_settled(identity))
      check = std::make_shared<const std::string>(std::move(written));
    kept_.insert_or_assign(
        path.native(),
        Kept{identity, std::make_shared<const T>(std::move(value)), std::move(check)});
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
    // The bytes the program wrote, while the file has not settled.
    std::shared_ptr<const std::string> written;
  };
  mutable std::mutex mu_;
  // A find may learn that a file changed, or settled.
  mutable std::unordered_map<std::string, Kept> kept_;
};

}  // namespace tv
