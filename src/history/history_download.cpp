#include "history/history_download.h"

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "history/history_file.h"
#include "runtime/assign_or_return.h"

namespace tv {

using json::Json;

namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + json::shortest_number_text(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + json::dump_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return err("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Status read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Status read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status read_f64(const Json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return {};
}

// A whole number from 0 to the largest unsigned 64-bit value, written
// without fraction or exponent (nlohmann reads those, and numbers beyond
// the range, as floating point).
Status read_u64(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) return err("invalid value: integer `" + v.dump() + "`, expected u64");
  return invalid_type(v, "u64");
}

template <class Record>
using FieldReader = std::function<Status(const Json&, Record&)>;

template <class Record, std::size_t N>
struct RecordForm {
  std::string_view name;  // "RemoteEntry", "Page"
  std::array<std::string_view, N> keys;
  std::array<FieldReader<Record>, N> readers;
  std::size_t required = 0;  // leading keys that must be present (the id)
};

// Reads a record from an object (keys matched exactly, others ignored) or
// from an array of values in declaration order.
template <class Record, std::size_t N>
Result<Record> read_record(const Json& v, const RecordForm<Record, N>& form) {
  Record r;
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() != form.keys[i]) continue;
        TV_TRY(form.readers[i](it.value(), r));
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < form.required; ++i)
      if (!seen[i]) return err("missing field `" + std::string(form.keys[i]) + "`");
    return r;
  }
  if (v.is_array()) {
    if (v.size() > N)
      return err("invalid length " + std::to_string(v.size()) +
                 ", expected fewer elements in array");
    if (v.size() < form.required)
      return err("invalid length " + std::to_string(v.size()) + ", expected struct " +
                 std::string(form.name) + " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) TV_TRY(form.readers[i](v[i], r));
    return r;
  }
  return invalid_type(v, "struct " + std::string(form.name));
}

// A member that may be absent but, when present, is never null.
template <class Record, class T>
FieldReader<Record> member(T Record::*field, Status (*read)(const Json&, T&)) {
  return [field, read](const Json& v, Record& r) { return read(v, r.*field); };
}

const RecordForm<RemoteEntry, 9>& remote_entry_form() {
  static const RecordForm<RemoteEntry, 9> form{
      "RemoteEntry",
      {"id", "text", "raw_text", "duration_secs", "language", "recovered", "created_at_ms",
       "device_name", "deleted"},
      {member(&RemoteEntry::id, read_text), member(&RemoteEntry::text, read_text),
       member(&RemoteEntry::raw_text, read_optional_text),
       member(&RemoteEntry::duration_secs, read_f64), member(&RemoteEntry::language, read_text),
       member(&RemoteEntry::recovered, read_bool), member(&RemoteEntry::created_at_ms, read_u64),
       member(&RemoteEntry::device_name, read_optional_text),
       member(&RemoteEntry::deleted, read_bool)},
      1};
  return form;
}

// How many entries a long loop handles between two looks at its stop.
constexpr std::size_t kStopCheckEvery = 4096;

Status read_entries(const Json& v, std::vector<RemoteEntry>& out, const std::stop_token& stop) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    if (out.size() % kStopCheckEvery == 0 && stop.stop_requested()) return err("stopped");
    TV_ASSIGN_OR_RETURN(auto e, read_record(item, remote_entry_form()));
    out.push_back(std::move(e));
  }
  return {};
}

RecordForm<Page, 3> page_form(std::stop_token stop) {
  return RecordForm<Page, 3>{
      "Page",
      {"entries", "next_since_ms", "has_more"},
      {[stop = std::move(stop)](const Json& v, Page& page) {
         return read_entries(v, page.entries, stop);
       },
       member(&Page::next_since_ms, read_u64), member(&Page::has_more, read_bool)},
      0};
}

HistoryEntry local_entry_from(RemoteEntry&& r) {
  HistoryEntry e;
  e.id = std::move(r.id);
  e.timestamp = std::to_string(r.created_at_ms / 1000);
  e.text = std::move(r.text);
  e.duration_secs = r.duration_secs;
  e.language = std::move(r.language);
  e.recovered = r.recovered;
  if (r.raw_text && !r.raw_text->empty()) e.raw_text = std::move(r.raw_text);
  e.synced = true;
  if (r.device_name && !r.device_name->empty()) e.device_name = std::move(r.device_name);
  return e;
}

}  // namespace

Result<Page> read_history_page(const Json& value, std::stop_token stop) {
  return read_record(value, page_form(std::move(stop)));
}

bool merge_remote_page(std::vector<HistoryEntry>& local, std::vector<RemoteEntry> entries,
                       const std::vector<std::string>& pending_deletes) {
  return PageMerge(std::move(entries), pending_deletes).apply(local);
}

// The page's listings are folded one by one into what they leave behind for
// each id:
// - a deleted listing removes every entry with the id, those of the list
//   and any the page added before it;
// - a listing that is not deleted adds the entry when nothing with its id
//   is there yet (else it only marks the first one synced), unless the id
//   awaits its delete.
// So an id with a deleted listing is removed from the list and then added
// from its first listing after the last delete, if any; an id without one
// marks the list's entry or, when the list has none, is added from its
// first listing. Which of these happens depends on the list only through
// whether it holds the id.
PageMerge::PageMerge(std::vector<RemoteEntry> entries,
                     const std::vector<std::string>& pending_deletes, std::stop_token stop)
    : entries_(std::move(entries)) {
  const std::unordered_set<std::string_view> pending(pending_deletes.begin(),
                                                     pending_deletes.end());
  ids_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i % kStopCheckEvery == 0 && stop.stop_requested()) {
      stopped_ = true;
      return;
    }
    const RemoteEntry& r = entries_[i];
    if (!is_valid_history_id(r.id)) continue;
    IdFold& fold = ids_[r.id];
    if (r.deleted) {
      fold.deleted = true;
      fold.candidate = kNone;  // whatever was added before is removed again
      continue;
    }
    if (pending.count(r.id)) continue;
    if (!fold.deleted) {
      if (!fold.listed_before_delete) {
        fold.listed_before_delete = true;
        fold.candidate = i;
        ++ids_listed_before_delete_;
      }
    } else {
      any_listed_after_delete_ = true;
      if (fold.candidate == kNone) fold.candidate = i;
    }
  }
  for (const auto& [id, fold] : ids_) {
    if (fold.candidate == kNone) continue;
    newest_first_.push_back(
        Candidate{entries_[fold.candidate].created_at_ms / 1000, fold.candidate, !fold.deleted});
  }
  std::sort(newest_first_.begin(), newest_first_.end(), [](const Candidate& a, const Candidate& b) {
    return a.key != b.key ? a.key > b.key : a.listing > b.listing;
  });
}

bool PageMerge::apply(std::vector<HistoryEntry>& local) const {
  if (stopped_) return false;
  bool changed = false;
  // The list's ids that the page lists, each at its first entry (views into
  // `local`, which keeps its strings until the removal below).
  std::unordered_set<std::string_view> held;
  std::size_t held_listed_before_delete = 0;
  for (auto& e : local) {
    const auto it = ids_.find(e.id);
    if (it == ids_.end() || !held.insert(e.id).second) continue;
    const IdFold& fold = it->second;
    if (fold.listed_before_delete) ++held_listed_before_delete;
    if (!fold.deleted && fold.listed_before_delete && !e.synced) {
      e.synced = true;
      changed = true;
    }
  }
  // Something is added (and the list sorted and cut) when an id is listed
  // after its delete, or is listed before any delete but not held here.
  const bool added =
      any_listed_after_delete_ || ids_listed_before_delete_ > held_listed_before_delete;
  // Of the entries added, only the newest kHistoryMaxEntries can outlast the
  // cut: each older one has at least that many added entries after it.
  std::vector<std::size_t> kept;
  if (added) {
    for (const Candidate& c : newest_first_) {
      if (kept.size() >= kHistoryMaxEntries) break;
      if (c.only_if_absent && held.count(entries_[c.listing].id)) continue;
      kept.push_back(c.listing);
    }
  }
  held.clear();
  if (std::erase_if(local, [this](const HistoryEntry& e) {
        const auto it = ids_.find(e.id);
        return it != ids_.end() && it->second.deleted;
      }) > 0)
    changed = true;
  if (!added) return changed;
  // Appended in the page's order, so equal stamps keep that order.
  std::sort(kept.begin(), kept.end());
  for (std::size_t listing : kept)
    local.push_back(local_entry_from(RemoteEntry(entries_[listing])));
  if (local.size() > 1) {
    sort_history(local);
    keep_newest_history(local);
  }
  return true;
}

}  // namespace tv
