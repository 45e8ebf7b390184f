/*
 * Turns JSON from the service into CloudRecording and UploadUrl values, and prepares those values
 * for use. A table of Field entries describes each record; read_record walks the table and lets
 * each entry's reader check and store one value, ending at the first refusal.
 * parse_cloud_recordings applies this to a whole list and adds a size limit on texts. The
 * functions after the readers work on values already read: they write them out, filter lists by
 * id, or check an upload target and pick its headers.
 */
#include "cloud/cloud_records.h"

#include <cstddef>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/text.h"

namespace tv::cloud {

namespace {

// One field of a record: its name for objects and errors, and how a JSON
// value is stored into it.
template <class Record>
struct Field {
  std::string_view key;
  bool required;
  // Receives the whole record, and the function behind the pointer picks the member. This lets
  // members of different types share one table.
  Status (*read)(const json::Json& value, std::string_view key, Record& out);
};

// Builds the wording shared by the field readers: refused("mode", "a string") gives: invalid type
// (expected a string) for key "mode".
Error refused(std::string_view key, std::string_view what) {
  return err("invalid type (expected " + std::string(what) + ") for key \"" + std::string(key) +
             "\"");
}

Status read_text(const json::Json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return refused(key, "a string");
  out = v.get<std::string>();
  return {};
}

Status read_optional_text(const json::Json& v, std::string_view key,
                          std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return refused(key, "a string or null");
  out = v.get<std::string>();
  return {};
}

// nlohmann keeps a number written with a fraction or an exponent as a
// float, and a negative one as a signed integer: only the unsigned kind is
// a whole non-negative number as written.
Status read_unsigned(const json::Json& v, std::string_view key, std::uint64_t& out) {
  // A number above 18446744073709551615 does not fit the unsigned kind and is kept as a float, so
  // it is refused here rather than wrapped or rounded.
  if (!v.is_number_unsigned()) return refused(key, "a non-negative integer");
  out = v.get<std::uint64_t>();
  return {};
}

Status read_headers(const json::Json& v, std::string_view key,
                    std::map<std::string, std::string>& out) {
  if (!v.is_object()) return refused(key, "an object of strings");
  // Collected in a local map and moved out at the end, so a refused header leaves the caller's map
  // as it was.
  std::map<std::string, std::string> headers;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string())
      return err("invalid type (expected a string) for header \"" + it.key() + "\"");
    headers[it.key()] = it.value().get<std::string>();
  }
  out = std::move(headers);
  return {};
}

// The member's name becomes the JSON key through #member, so renaming a struct member also changes
// the key that is accepted. The lambda captures nothing, which is what lets it convert to the
// plain function pointer in Field.
#define TV_CLOUD_FIELD(Record, member, required, reader)           \
  Field<Record> {                                                  \
#member, required,                                             \
        [](const json::Json& v, std::string_view k,                \
           Record& r) -> Status { return reader(v, k, r.member); } \
  }

// The order is part of the accepted format: element i of the array form goes to entry i, so a new
// field belongs at the end. The required one must stay first, because the array path checks for an
// empty array and does not look at the required flags.
const Field<CloudRecording> kRecordingFields[] = {
    TV_CLOUD_FIELD(CloudRecording, session_id, true, read_text),
    TV_CLOUD_FIELD(CloudRecording, mode, false, read_text),
    TV_CLOUD_FIELD(CloudRecording, title, false, read_optional_text),
    TV_CLOUD_FIELD(CloudRecording, started_at_ms, false, read_unsigned),
    TV_CLOUD_FIELD(CloudRecording, duration_secs, false, read_unsigned),
    TV_CLOUD_FIELD(CloudRecording, size_bytes, false, read_unsigned),
    TV_CLOUD_FIELD(CloudRecording, content_type, false, read_optional_text),
};

const Field<UploadUrl> kUploadUrlFields[] = {
    TV_CLOUD_FIELD(UploadUrl, upload_url, true, read_text),
    TV_CLOUD_FIELD(UploadUrl, method, false, read_text),
    TV_CLOUD_FIELD(UploadUrl, headers, false, read_headers),
};

#undef TV_CLOUD_FIELD

// The object form matches keys exactly and skips unknown ones; the array
// form takes the fields in order, the first one required, and refuses more
// elements than there are fields. The strict reader has already refused a
// key given twice.
template <class Record, std::size_t N>
Result<Record> read_record(const json::Json& value, const Field<Record> (&fields)[N],
                           std::string_view what) {
  // Begins with the struct's own defaults, and fields that are absent keep them; an upload target
  // without a method therefore ends up with "PUT".
  Record out;
  if (value.is_object()) {
    for (const auto& f : fields) {
      auto it = value.find(std::string(f.key));
      if (it == value.end()) {
        if (f.required) return err("missing field \"" + std::string(f.key) + "\"");
        continue;
      }
      TV_TRY(f.read(*it, f.key, out));
    }
    return out;
  }
  if (value.is_array()) {
    // N is deduced from the table, 7 for a recording and 3 for an upload target, so the limit
    // follows when an entry is added.
    if (value.size() > N)
      return err("invalid length " + std::to_string(value.size()) + ", expected " +
                 std::string(what) + " of at most " + std::to_string(N) + " elements");
    if (value.empty()) return err("invalid length 0, expected " + std::string(what));
    for (std::size_t i = 0; i < value.size(); ++i)
      TV_TRY(fields[i].read(value[i], fields[i].key, out));
    return out;
  }
  return err("invalid type (expected " + std::string(what) + " as an object or an array)");
}

}  // namespace

Result<CloudRecording> read_cloud_recording(const json::Json& value) {
  return read_record(value, kRecordingFields, "a cloud recording");
}

Result<std::vector<CloudRecording>> parse_cloud_recordings(const json::Json* value) {
  // A null pointer is how a caller reports that the member was missing; it fails just as a value
  // of the wrong type does.
  if (!value || !value->is_array())
    return err("invalid type (expected an array) for key \"recordings\"");
  std::vector<CloudRecording> out;
  out.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto rec = read_cloud_recording((*value)[i]);
    // The position counts from 0: a bad duration_secs in the second element is reported as
    // "recording 1: " followed by the reader's message.
    if (!rec.ok()) return err("recording " + std::to_string(i) + ": " + rec.error());
    // Sizes count bytes, not characters, and an absent optional text counts as 0. Exactly 4096
    // bytes still passes; 4097 fails the whole list.
    const std::pair<const char*, std::size_t> texts[] = {
        {"session_id", rec->session_id.size()},
        {"mode", rec->mode.size()},
        {"title", rec->title ? rec->title->size() : 0},
        {"content_type", rec->content_type ? rec->content_type->size() : 0}};
    for (const auto& [key, size] : texts)
      if (size > kMaxCloudTextBytes)
        return err("recording " + std::to_string(i) + ": " + key + " is longer than " +
                   std::to_string(kMaxCloudTextBytes) + " bytes");
    out.push_back(std::move(rec).value());
  }
  return out;
}

Result<UploadUrl> read_upload_url(const json::Json& value) {
  return read_record(value, kUploadUrlFields, "an upload target");
}

json::Json cloud_recording_json(const CloudRecording& recording) {
  return bridge::to_page_json(recording);
}

std::string write_cloud_recording_list(const CloudRecordingList& list) {
  return json::dump_compact(bridge::to_page_json(list));
}

void dedupe_cloud_recordings(std::vector<CloudRecording>& list) {
  std::unordered_set<std::string> seen;
  // The test also records the id: insert reports false for one already seen, and that record goes.
  // The set is captured by reference so that copies of the predicate made by the algorithm share
  // it.
  std::erase_if(list, [&](const CloudRecording& r) { return !seen.insert(r.session_id).second; });
}

void drop_queued_deletes(std::vector<CloudRecording>& list,
                         const std::vector<std::string>& queued) {
  if (list.empty() || queued.empty()) return;
  // Hashing the queued ids once keeps the filter near linear when both lists are long. The
  // remaining records keep their order.
  const std::unordered_set<std::string> ids(queued.begin(), queued.end());
  std::erase_if(list, [&](const CloudRecording& r) { return ids.contains(r.session_id); });
}

Status check_upload_target(const UploadUrl& target) {
  if (text::ascii_lower(target.method) != "put" || !target.upload_url.starts_with("https://"))
    return err("unexpected upload address");
  return {};
}

std::vector<std::pair<std::string, std::string>> upload_headers(const UploadUrl& target) {
  std::vector<std::pair<std::string, std::string>> out;
  // Names are compared in lower case because the map treats "Content-Length" and "content-length"
  // as two keys, and both have to go. The rest comes out in the map's byte order, not the order
  // the service sent.
  for (const auto& [name, value] : target.headers)
    if (text::ascii_lower(name) != "content-length") out.emplace_back(name, value);
  return out;
}

}  // namespace tv::cloud
