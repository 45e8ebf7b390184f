// The queue of cloud copies waiting to be deleted, `cloud-audio-deletes.json`
// in the per-user configuration folder: a compact JSON array of recording
// ids, oldest first. An id goes in before its delete request is sent and
// comes out only once the service has confirmed the deletion, so a delete
// is never lost to a missing network or a restart. The queue is never kept
// in memory: every operation reads the file, and the ones that change it
// write it back crash-safely, all under the file's one writer lock.
//
// Threads: any; each operation blocks on the disk for a small file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_folders.h"

namespace tv::cloud {

inline constexpr std::string_view kCloudDeletesFileName = "cloud-audio-deletes.json";
inline constexpr std::string_view kCloudDeletesTempName = "cloud-audio-deletes.json.tmp";

// `cloud-audio-deletes.json` in the configuration folder ("./com.talvoruna.desktop"
// when the system names no roaming folder). Creates and checks nothing.
std::filesystem::path cloud_deletes_path(const AppFolders& folders);

// The ids in the file, in file order. A missing, unreadable or oversized
// file, and anything but one JSON array of strings, reads as empty. Takes
// no lock: the queue's operations hold it.
std::vector<std::string> load_cloud_deletes(const std::filesystem::path& path);
// Writes the list compact ("[]" when empty) through the temporary file
// beside it, flushed and renamed; every failure is ignored. Takes no lock.
void save_cloud_deletes(const std::filesystem::path& path, const std::vector<std::string>& ids);

class CloudDeleteQueue {
 public:
  explicit CloudDeleteQueue(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // read_cloud_deletes: the queued ids, in order.
  std::vector<std::string> read() const;
  // Appends the id unless it is queued already, in which case the file is
  // not written at all.
  void queue(const std::string& id) const;
  // Removes every copy of the id and writes the rest back (also when
  // nothing was removed).
  void unqueue(const std::string& id) const;
  // Removes every copy of each of the ids with one read and one write of
  // the file (none when `ids` is empty), so confirmations taken off in
  // batches cost the file's size once per batch, not once per id.
  void unqueue_all(const std::vector<std::string>& ids) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tv::cloud
