/*
 * Turns history entries and recording descriptions into ordered JSON and back. The readers check a
 * value's type before they store it, and the first missing or wrong member ends the read with an
 * error that names its key, so a caller gets a complete record or none. The object form and the
 * array form of a history entry share one function per value and so the same type rules. The
 * listing form is the meta object plus a path that is looked up on disk at the time of the call.
 */
#include "config/stored_records.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/strict_json.h"

namespace tv {

using Json = nlohmann::ordered_json;

namespace {

// The position is the meaning here: the array form has no keys, so value i is read as
// kHistoryKeys[i]. Moving or inserting a name would put stored values into the wrong members.
// `recording_id` is not listed, so the array form cannot carry one.
constexpr std::array<std::string_view, 11> kHistoryKeys = {
    "id",     "timestamp", "text",     "duration_secs", "language",   "recovered",
    "source", "file_name", "raw_text", "synced",        "device_name"};

Error wrong_type(std::string_view key, std::string_view expected) {
  return err("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

Error missing(std::string_view key) { return err("missing field `" + std::string(key) + "`"); }

// Fills one member from one value; `key` names the member.
Status read_history_value(HistoryEntry& e, std::string_view key, const Json& v) {
  auto text = [&](std::string& out) -> Status {
    if (!v.is_string()) return wrong_type(key, "a string");
    out = v.get<std::string>();
    return {};
  };
  // Null is a valid way to say "not set" and clears the member; the plain text reader above
  // refuses null, which is why an `id` of null fails.
  auto optional_text = [&](std::optional<std::string>& out) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_string()) return wrong_type(key, "a string or null");
    out = v.get<std::string>();
    return {};
  };
  auto flag = [&](bool& out) -> Status {
    if (!v.is_boolean()) return wrong_type(key, "a boolean");
    out = v.get<bool>();
    return {};
  };
  if (key == "id") return text(e.id);
  if (key == "timestamp") return text(e.timestamp);
  if (key == "text") return text(e.text);
  if (key == "duration_secs") {
    if (v.is_null()) {
      e.duration_secs = 0;
      return {};
    }
    // Whole numbers pass as well: 3 is stored as 3.0.
    if (!v.is_number()) return wrong_type(key, "a number");
    double d = v.get<double>();
    // Keeps the rule that the member is always finite, also for a Json built in memory with an
    // infinite or NaN number.
    e.duration_secs = std::isfinite(d) ? d : 0;
    return {};
  }
  if (key == "language") return text(e.language);
  if (key == "recovered") return flag(e.recovered);
  if (key == "source") return optional_text(e.source);
  if (key == "file_name") return optional_text(e.file_name);
  if (key == "raw_text") return optional_text(e.raw_text);
  if (key == "synced") return flag(e.synced);
  if (key == "device_name") return optional_text(e.device_name);
  // Read from the object form only; history_entry_to_json does not write this key.
  if (key == "recording_id") return optional_text(e.recording_id);
  return {};  // unknown keys are ignored
}

bool is_unsigned(const Json& v) { return v.is_number_unsigned(); }

}  // namespace

Json history_entry_to_json(const HistoryEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["timestamp"] = e.timestamp;
  j["text"] = e.text;
  j["duration_secs"] = std::isfinite(e.duration_secs) ? e.duration_secs : 0.0;
  j["language"] = e.language;
  // A false flag is left out, and an absent key reads back as false, so nothing is lost.
  if (e.recovered) j["recovered"] = true;
  if (e.source) j["source"] = *e.source;
  if (e.file_name) j["file_name"] = *e.file_name;
  if (e.raw_text) j["raw_text"] = *e.raw_text;
  if (e.synced) j["synced"] = true;
  if (e.device_name) j["device_name"] = *e.device_name;
  return j;
}

Result<HistoryEntry> history_entry_from_json(const Json& value) {
  HistoryEntry e;
  if (value.is_array()) {
    // Five values reach as far as `language`, the last required key; with four it would be missing
    // without notice.
    if (value.size() < 5)
      return err("invalid length " + std::to_string(value.size()) +
                 ", expected an entry of at least 5 values");
    std::size_t i = 0;
    for (const auto& v : value) {
      if (i >= kHistoryKeys.size())
        return err("invalid length " + std::to_string(value.size()) +
                   ", expected an entry of at most 11 values");
      TV_TRY(read_history_value(e, kHistoryKeys[i], v));
      ++i;
    }
    return e;
  }
  if (!value.is_object()) return err("invalid type, expected a history entry");
  // The loop below sees only keys that are present, so absence has to be checked first. `id` is
  // not in this list and stays "" when absent.
  for (std::string_view key : {"timestamp", "text", "duration_secs", "language"}) {
    if (!value.contains(key)) return missing(key);
  }
  for (const auto& [key, v] : value.items()) {
    TV_TRY(read_history_value(e, key, v));
  }
  return e;
}

Json recording_meta_to_json(const RecordingMeta& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["mode"] = m.mode;
  j["started_at_ms"] = m.started_at_ms;
  j["duration_secs"] = m.duration_secs;
  j["status"] = m.status;
  j["file"] = json::value_or_null(m.file);
  j["size_bytes"] = m.size_bytes;
  if (m.needs_recovery) j["needs_recovery"] = *m.needs_recovery;
  if (m.transcript_file) j["transcript_file"] = *m.transcript_file;
  if (m.cloud) j["cloud"] = *m.cloud;
  return j;
}

Result<RecordingMeta> recording_meta_from_json(const Json& value) {
  if (!value.is_object()) return err("invalid type, expected a recording description");
  RecordingMeta m;
  auto text = [&](std::string_view key, std::string& out) -> Status {
    auto it = value.find(key);
    if (it == value.end()) return missing(key);
    if (!it->is_string()) return wrong_type(key, "a string");
    out = it->get<std::string>();
    return {};
  };
  auto number = [&](std::string_view key, std::uint64_t& out) -> Status {
    auto it = value.find(key);
    if (it == value.end()) return missing(key);
    if (!is_unsigned(*it)) return wrong_type(key, "an unsigned integer");
    out = it->get<std::uint64_t>();
    return {};
  };
  // Absent and null both leave the member as it is, which on the new `m` means unset.
  auto optional_text = [&](std::string_view key, std::optional<std::string>& out) -> Status {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return {};
    if (!it->is_string()) return wrong_type(key, "a string or null");
    out = it->get<std::string>();
    return {};
  };
  // The braced list runs the ten reads from left to right before the loop body starts, and the
  // loop then returns the first failure. With both `id` missing and `mode` of a wrong type, the
  // error names `id`.
  for (auto st :
       {text("id", m.id), text("mode", m.mode), number("started_at_ms", m.started_at_ms),
        number("duration_secs", m.duration_secs), text("status", m.status),
        optional_text("file", m.file), number("size_bytes", m.size_bytes),
        optional_text("needs_recovery", m.needs_recovery),
        optional_text("transcript_file", m.transcript_file), optional_text("cloud", m.cloud)}) {
    if (!st) return st.failure();
  }
  return m;
}

Json recording_listing_json(const RecordingMeta& meta, const std::filesystem::path& folder) {
  Json j = recording_meta_to_json(meta);
  Json path = nullptr;
  // The name comes from a file on disk: only one plain name inside the
  // recording's folder is followed, never a path elsewhere.
  if (meta.file && !meta.file->empty() && *meta.file != "." && *meta.file != ".." &&
      meta.file->find('/') == std::string::npos && meta.file->find('\0') == std::string::npos) {
    std::filesystem::path full = folder / *meta.file;
    std::error_code ec;
    // The error_code form does not throw: a missing file or a folder that cannot be read gives a
    // null path.
    if (std::filesystem::is_regular_file(full, ec)) path = full.string();
  }
  // Added after the meta keys because ordered_json keeps insertion order, which makes `path` the
  // last key.
  j["path"] = std::move(path);
  return j;
}

}  // namespace tv
