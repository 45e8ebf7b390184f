/*
 * Turns history entries into the JSON the account receives, chooses and splits the entries to
 * send, and records the outcome in the history file. A pass filters with upload_candidates, splits
 * with build_sync_batches and builds a body with sync_batch_body. The last two both go through
 * to_remote_entry_json, so the sizes counted match the bytes sent as long as they get the same
 * device name and compact form. The builders keep no state between calls; mark_history_synced
 * works on the file, under the lock of its path.
 */
#include "history/history_upload.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "history/history_file.h"
#include "runtime/assign_or_return.h"
#include "runtime/text.h"

namespace tv {

std::uint64_t upload_created_at_ms(std::string_view timestamp) {
  auto secs = parse_history_timestamp(timestamp);
  if (!secs) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested by division, since the product itself would wrap: 18446744073709551 still fits, one
  // more gives kMax.
  if (*secs > kMax / 1000) return kMax;
  return *secs * 1000;
}

json::Json to_remote_entry_json(const HistoryEntry& e, std::string_view device_name) {
  // Inserted in ascending byte order of the key names, the order they are
  // sent in.
  json::Json o = json::Json::object();
  o["created_at_ms"] = upload_created_at_ms(e.timestamp);
  o["device_name"] = std::string(device_name);
  const double d = e.duration_secs;
  // JSON has no form for NaN or infinity.
  o["duration_secs"] = std::isfinite(d) && d >= 0 ? d : 0.0;
  o["id"] = e.id;
  o["language"] = e.language;
  o["raw_text"] =
      e.raw_text
          ? json::Json(std::string(text::code_point_prefix(*e.raw_text, kUploadRawTextChars)))
          : json::Json();
  o["recovered"] = e.recovered;
  o["text"] = e.text;
  return o;
}

json::Json sync_batch_body(const std::vector<HistoryEntry>& batch, std::string_view device_name) {
  json::Json entries = json::Json::array();
  for (const auto& e : batch) entries.push_back(to_remote_entry_json(e, device_name));
  json::Json body = json::Json::object();
  body["entries"] = std::move(entries);
  return body;
}

std::vector<std::vector<HistoryEntry>> build_sync_batches(std::vector<HistoryEntry> entries,
                                                          std::string_view device_name,
                                                          std::size_t limit_bytes) {
  // The length of {"entries":[]}.
  constexpr std::size_t kEmptyBody = 14;
  std::vector<std::vector<HistoryEntry>> batches;
  std::vector<HistoryEntry> current;
  std::size_t running = kEmptyBody;
  for (auto& e : entries) {
    const std::size_t len = json::dump_compact(to_remote_entry_json(e, device_name)).size();
    // An empty batch takes its entry unchecked, so an oversized one still goes out, alone. With a
    // limit of 300 and entries of 100 bytes, running goes 14, 115, 216; the third would make 317
    // and starts a new batch.
    if (!current.empty() && running + len + 1 > limit_bytes) {
      batches.push_back(std::move(current));
      // A moved-from vector has unspecified content, so it is cleared before reuse.
      current.clear();
      running = kEmptyBody;
    }
    current.push_back(std::move(e));
    running += len + 1;
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

bool is_upload_candidate(const HistoryEntry& e) {
  return !e.synced && !e.source && is_valid_history_id(e.id) && !text::is_blank(e.text) &&
         text::code_point_count(e.text) <= kUploadMaxTextChars;
}

std::vector<HistoryEntry> upload_candidates(const std::vector<HistoryEntry>& entries,
                                            std::size_t max) {
  std::vector<HistoryEntry> out;
  for (const auto& e : entries) {
    // Tested before the push, so a max of 0 gives an empty list.
    if (out.size() >= max) break;
    if (is_upload_candidate(e)) out.push_back(e);
  }
  return out;
}

Status mark_history_synced(const std::filesystem::path& history_path,
                           const std::vector<std::string>& ids, const Clock& clock,
                           HistorySnapshots* kept) {
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  // Held from the load through the save, so that no other holder's change falls between them and
  // is overwritten.
  std::lock_guard lock(history_lock_for(history_path));
  TV_ASSIGN_OR_RETURN(auto list, load_history_file(history_path, clock, kept));
  bool matched = false;
  for (auto& e : list) {
    if (wanted.count(e.id)) {
      e.synced = true;
      matched = true;
    }
  }
  if (!matched) return {};
  return save_history_file(history_path, list, kept);
}

}  // namespace tv
