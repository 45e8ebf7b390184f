/*
 * Turns the results of the history store into JSON for the pages. Listing and searching share one
 * conversion; deleting and clearing answer null or the store's error, and the sync command just
 * raises a signal.
 */
#include "history/history_commands.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "history/history_store.h"

namespace tv {

using Json = nlohmann::ordered_json;

Json history_entries_json(const std::vector<HistoryEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(history_entry_to_json(e));
  return list;
}

Result<Json> get_history_cmd(const HistoryStore& store) {
  return history_entries_json(store.read());
}

Result<Json> search_history_cmd(const HistoryStore& store, std::string_view query) {
  return history_entries_json(store.search(query));
}

Result<Json> delete_history_entry_cmd(HistoryStore& store, std::string_view id) {
  // Returns early with the store's error, so null is reached only after a successful delete.
  TV_TRY(store.delete_entry(id));
  return Json(nullptr);
}

Result<Json> clear_history_cmd(HistoryStore& store) {
  TV_TRY(store.clear());
  return Json(nullptr);
}

Result<Json> sync_history_now(WakeSignal& sync_wake) {
  sync_wake.notify();
  return Json(nullptr);
}

}  // namespace tv
