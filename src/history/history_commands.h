// The history commands of the pages. Each is a plain function; the command
// dispatcher maps the pages' names and arguments onto them. Replies are JSON
// values: entry lists in the compact entry form, or null.
//
// Any thread may call them; they block on the disk.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "config/stored_records.h"
#include "runtime/result.h"

namespace tv {

class HistoryStore;
class WakeSignal;

// The entries as a JSON array of entry objects.
nlohmann::ordered_json history_entries_json(const std::vector<HistoryEntry>& entries);

// Every entry, oldest first; never fails.
Result<nlohmann::ordered_json> get_history_cmd(const HistoryStore& store);

// The entries whose text holds `query` (case does not count); never fails.
Result<nlohmann::ordered_json> search_history_cmd(const HistoryStore& store,
                                                  std::string_view query);

// Null, or the error text ("Entry not found", a load or save error).
Result<nlohmann::ordered_json> delete_history_entry_cmd(HistoryStore& store, std::string_view id);

// Null, or the load's or save's error text.
Result<nlohmann::ordered_json> clear_history_cmd(HistoryStore& store);

// Wakes the history sync loop; null, never fails.
Result<nlohmann::ordered_json> sync_history_now(WakeSignal& sync_wake);

}  // namespace tv
