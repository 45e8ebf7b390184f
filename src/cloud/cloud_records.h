// The records that carry the cloud copies of call recordings between the
// service, the back-end and the pages: a copy as the service lists it, the
// listing the pages receive, and the storage target the service hands out
// for one upload. Their readers are strict (a field of the wrong type, a
// negative or fractional number, fails the read: one bad element fails a
// whole list page), their writer always gives every key in order.
//
// Threads: pure functions and plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/page_values.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv::cloud {

// One recording kept in the account. Never stored on this computer; the
// listing hands it on to the pages unchanged.
// The longest text field (id, mode, title, type) a listed record may have;
// a longer one makes the listing an unexpected answer.
inline constexpr std::size_t kMaxCloudTextBytes = 4096;

struct CloudRecording {
  std::string session_id;  // the local recording's id, and the copy's id in service paths
  std::string mode;
  std::optional<std::string> title;
  std::uint64_t started_at_ms = 0;
  std::uint64_t duration_secs = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> content_type;

  bool operator==(const CloudRecording&) const = default;
  TV_PAGE_RECORD(CloudRecording, TV_KEY(session_id, "session_id"), TV_KEY(mode, "mode"),
                 TV_KEY(title, "title"), TV_KEY(started_at_ms, "started_at_ms"),
                 TV_KEY(duration_secs, "duration_secs"), TV_KEY(size_bytes, "size_bytes"),
                 TV_KEY(content_type, "content_type"));
};

// What list_cloud_recordings answers: `available` is false only when the
// service says cloud recordings are not available yet (then `recordings`
// is empty).
struct CloudRecordingList {
  bool available = true;
  std::vector<CloudRecording> recordings;

  TV_PAGE_RECORD(CloudRecordingList, TV_KEY(available, "available"),
                 TV_KEY(recordings, "recordings"));
};

// Where the service wants one recording file sent.
struct UploadUrl {
  std::string upload_url;
  std::string method = "PUT";
  std::map<std::string, std::string> headers;
};

// A CloudRecording from a JSON object (unknown keys skipped, absent keys
// defaulted, `session_id` required) or from an array of at most seven
// elements in field order (the first required). Texts take only strings
// (`session_id` and `mode` refuse null; `title` and `content_type` read
// null as none); numbers take only non-negative integers written without
// fraction or exponent. The error says which key or position was refused.
Result<CloudRecording> read_cloud_recording(const json::Json& value);

// The `recordings` value of one list page: an array whose elements all
// read, in order; anything else, or one element that does not read, fails
// the whole page.
Result<std::vector<CloudRecording>> parse_cloud_recordings(const json::Json* value);

// An UploadUrl from an object or an array of at most three elements, by
// the same rules: `upload_url` required, `method` and `upload_url` strings
// only, `headers` an object of strings only (null fails).
Result<UploadUrl> read_upload_url(const json::Json& value);

// The record as JSON: all seven keys in order, none as null.
json::Json cloud_recording_json(const CloudRecording& recording);
// The listing as compact JSON text: {"available":…,"recordings":[…]}.
std::string write_cloud_recording_list(const CloudRecordingList& list);

// Keeps the first record of each session_id (ids compare byte for byte).
void dedupe_cloud_recordings(std::vector<CloudRecording>& list);
// Removes every record whose session_id is among `queued`.
void drop_queued_deletes(std::vector<CloudRecording>& list, const std::vector<std::string>& queued);

// What the upload takes from a target: the method must be PUT in any letter
// case and the address must begin with lower-case "https://"; otherwise
// "unexpected upload address".
Status check_upload_target(const UploadUrl& target);
// The service's headers for the storage request, less every Content-Length
// entry (the request sets its own from the file's length).
std::vector<std::pair<std::string, std::string>> upload_headers(const UploadUrl& target);

}  // namespace tv::cloud
