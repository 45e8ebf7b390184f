#include "history/history_download.h"

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "history/history_file.h"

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

Status read_entries(const Json& v, std::vector<RemoteEntry>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    auto e = read_record(item, remote_entry_form());
    if (!e) return std::move(e).take_error();
    out.push_back(std::move(*e));
  }
  return {};
}

const RecordForm<Page, 3>& page_form() {
  static const RecordForm<Page, 3> form{
      "Page",
      {"entries", "next_since_ms", "has_more"},
      {member(&Page::entries, read_entries), member(&Page::next_since_ms, read_u64),
       member(&Page::has_more, read_bool)},
      0};
  return form;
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

Result<Page> read_history_page(const Json& value) { return read_record(value, page_form()); }

bool merge_remote_page(std::vector<HistoryEntry>& local, std::vector<RemoteEntry> entries,
                       const std::vector<std::string>& pending_deletes) {
  bool added = false, changed = false;
  for (auto& r : entries) {
    if (!is_valid_history_id(r.id)) continue;
    if (r.deleted) {
      if (std::erase_if(local, [&](const HistoryEntry& e) { return e.id == r.id; }) > 0)
        changed = true;
      continue;
    }
    if (std::find(pending_deletes.begin(), pending_deletes.end(), r.id) != pending_deletes.end())
      continue;
    auto it = std::find_if(local.begin(), local.end(),
                           [&](const HistoryEntry& e) { return e.id == r.id; });
    if (it != local.end()) {
      if (!it->synced) {
        it->synced = true;
        changed = true;
      }
      continue;
    }
    local.push_back(local_entry_from(std::move(r)));
    added = changed = true;
  }
  if (added && local.size() > 1) {
    sort_history(local);
    keep_newest_history(local);
  }
  return changed;
}

}  // namespace tv
