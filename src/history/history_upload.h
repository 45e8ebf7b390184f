// What the sync pass sends to the account: the upload object made from one
// history entry, the choice of entries to offer, their split into request
// batches under a size limit, and the marking of entries the account has
// taken (or refused for good) as synced in history.json.
//
// The builders work on data the caller owns and may run on any thread;
// mark_history_synced takes the history file's lock for its load and save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/stored_records.h"
#include "history/history_file.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

inline constexpr std::size_t kSyncBatchLimitBytes = 900000;
inline constexpr std::size_t kUploadRawTextChars = 20000;
inline constexpr std::size_t kUploadMaxTextChars = 20000;
inline constexpr std::size_t kUploadCandidatesPerSweep = 200;

// The entry's timestamp (Unix seconds) in milliseconds: the text trimmed of
// white space, an unsigned 64-bit decimal with an optional "+", times 1000
// and kept at the largest value when that does not fit; 0 when the text does
// not read so.
std::uint64_t upload_created_at_ms(std::string_view timestamp);

// The upload object: exactly the eight keys, in ascending byte order, with
// `device_name` as the given name for every entry, `raw_text` cut to its
// first 20000 characters (null when absent), and a duration that is
// negative or not finite sent as 0. Never fails.
json::Json to_remote_entry_json(const HistoryEntry& entry, std::string_view device_name);

// {"entries":[...]} for a batch, in the batch's order.
json::Json sync_batch_body(const std::vector<HistoryEntry>& batch, std::string_view device_name);

// Splits the entries, in order, into batches whose body stays under
// `limit_bytes` (each entry counted with one separator). Every batch holds
// at least one entry; an entry too long for any batch forms its own. No
// entries give no batches.
std::vector<std::vector<HistoryEntry>> build_sync_batches(std::vector<HistoryEntry> entries,
                                                          std::string_view device_name,
                                                          std::size_t limit_bytes);

// An entry the account may be offered: not synced, no `source`, an id by
// the id rule, text not blank and at most 20000 characters.
bool is_upload_candidate(const HistoryEntry& entry);
// The first `max` candidates, in file order.
std::vector<HistoryEntry> upload_candidates(const std::vector<HistoryEntry>& entries,
                                            std::size_t max = kUploadCandidatesPerSweep);

// Under the history lock: reloads history.json, sets `synced` on every
// entry whose id is listed and saves, writing nothing when none matched.
// Errors: the load's or the save's text. With `kept` (the history service's
// lists), the load reuses the list read last and the save keeps the list
// it wrote, so the next dictation's context is not parsed from the file
// again after every sync pass.
Status mark_history_synced(const std::filesystem::path& history_path,
                           const std::vector<std::string>& ids,
                           const Clock& clock = real_clock(), HistorySnapshots* kept = nullptr);

}  // namespace tv
