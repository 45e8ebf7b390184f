/*
 * Keeps a list of ids in a small JSON file and treats each change as load, edit and save. The free
 * functions parse and write without locking. The CloudDeleteQueue methods take the writer lock for
 * path_ before loading and hold it until they return, so one change cannot fall between another's
 * load and its save.
 */
#include "cloud/cloud_deletes.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/strict_json.h"

namespace tv::cloud {

namespace {

// Far more than any real queue (64-byte ids): a larger file is damage.
constexpr std::size_t kMaxQueueBytes = 4 * 1024 * 1024;

}  // namespace

std::filesystem::path cloud_deletes_path(const AppFolders& folders) {
  return folders.app_folder() / kCloudDeletesFileName;
}

std::vector<std::string> load_cloud_deletes(const std::filesystem::path& path) {
  auto text = read_regular_file(path, kMaxQueueBytes);
  if (!text.ok()) return {};
  auto value = json::parse_strict(*text);
  if (!value.ok() || !value->is_array()) return {};
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const auto& v : *value) {
    // One bad element discards the ids gathered before it as well: ["a",1] gives an empty list,
    // not "a".
    if (!v.is_string()) return {};
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

void save_cloud_deletes(const std::filesystem::path& path, const std::vector<std::string>& ids) {
  json::Json list = json::Json::array();
  for (const auto& id : ids) list.push_back(id);
  (void)write_file_atomically(path, json::dump_compact(list), std::string(kCloudDeletesTempName));
}

std::vector<std::string> CloudDeleteQueue::read() const {
  std::lock_guard lock(writer_lock_for(path_));
  return load_cloud_deletes(path_);
}

void CloudDeleteQueue::queue(const std::string& id) const {
  std::lock_guard lock(writer_lock_for(path_));
  auto ids = load_cloud_deletes(path_);
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  save_cloud_deletes(path_, ids);
}

void CloudDeleteQueue::unqueue(const std::string& id) const {
  std::lock_guard lock(writer_lock_for(path_));
  auto ids = load_cloud_deletes(path_);
  std::erase(ids, id);
  save_cloud_deletes(path_, ids);
}

void CloudDeleteQueue::unqueue_all(const std::vector<std::string>& ids) const {
  if (ids.empty()) return;
  // The set is built before the lock is taken, which keeps the hashing out of the locked section.
  // Each loaded id then costs one lookup instead of a scan of the whole batch.
  const std::unordered_set<std::string> gone(ids.begin(), ids.end());
  std::lock_guard lock(writer_lock_for(path_));
  auto kept = load_cloud_deletes(path_);
  std::erase_if(kept, [&](const std::string& id) { return gone.contains(id); });
  save_cloud_deletes(path_, kept);
}

}  // namespace tv::cloud
