// What the sync pass brings down from the account: one page of the account's
// history, read strictly from the reply (a wrongly typed value anywhere
// refuses the whole page), and its merge into the local list, where the
// account's deletions reach this computer, entries made elsewhere join the
// list, and local entries the account already holds are marked synced.
//
// Plain functions on data the caller owns; the merge does no file work and
// runs with the history lock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/stored_records.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

// One entry as the account lists it.
struct RemoteEntry {
  std::string id;
  std::string text;
  std::optional<std::string> raw_text;
  double duration_secs = 0;
  std::string language;
  bool recovered = false;
  std::uint64_t created_at_ms = 0;
  std::optional<std::string> device_name;
  bool deleted = false;
  bool operator==(const RemoteEntry&) const = default;
};

struct Page {
  std::vector<RemoteEntry> entries;
  std::uint64_t next_since_ms = 0;
  bool has_more = false;
};

// Reads a page from a parsed reply: an object, or an array of the values in
// declaration order. Absent keys take their defaults; null where the value
// is required, a value of another type, or a `created_at_ms` /
// `next_since_ms` that is not a whole number in the unsigned 64-bit range
// refuses the page; unknown keys are ignored. Errors: "missing field `id`",
// and otherwise texts in the manner of "invalid type: null, expected a
// string".
Result<Page> read_history_page(const json::Json& value);

// Folds the page's entries, in order, into `local`: a deleted entry removes
// every local entry with its id; an id awaiting its delete, or outside the
// id rule, is dropped; a known id is marked synced; a new one is appended.
// When something was appended the list is sorted by timestamp (stable) and
// cut to the newest 1000. True when anything was removed, marked or added.
bool merge_remote_page(std::vector<HistoryEntry>& local, std::vector<RemoteEntry> entries,
                       const std::vector<std::string>& pending_deletes);

}  // namespace tv
