// What the transcription of an audio or video file relies on before and
// while it is sent: the type and size check that names the upload, the
// user texts of a refused reply, the progress rule of the request body, and
// the reply handed to the page.
//
// Thread-safety: pure functions and plain values, except UploadProgressRule,
// whose add() may be called from one sending thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_events.h"
#include "bridge/page_values.h"
#include "runtime/result.h"

namespace tv::cloud {

// The size limit of a file to transcribe: 1 GiB, inclusive.
inline constexpr std::uint64_t kMaxTranscribeFileBytes = 1'073'741'824;
// The body reads the file in pieces of this size.
inline constexpr std::size_t kUploadPieceBytes = 262'144;
// The types named to the user in a refusal.
inline constexpr std::string_view kAcceptedTypesText = "MP3, M4A, WAV, MP4, OGG, OPUS or WEBM";

struct PreparedUpload {
  std::string extension;     // lower case, without the dot
  std::string upload_name;   // the name the file part is sent under
  std::string content_type;  // the file part's content type
  bool operator==(const PreparedUpload&) const = default;
};

// The path's last component as text (U+FFFD for what is not UTF-8); empty
// when it has none (a root, or a path ending in "..").
std::string file_name_of(const std::filesystem::path& path);

// The text after the name's last ".", cut to 8 characters and ASCII
// lower-cased; empty when the name holds no ".".
std::string file_extension_lower(std::string_view name);

// The type is checked before the size; the first refusal decides.
Result<PreparedUpload> prepare_file_upload(std::string_view name, std::uint64_t size);

// The service's own message in a refusal's body, when it carries a
// non-blank one.
std::optional<std::string> parse_upload_error_body(std::string_view body);

// The user text for a reply of the transcription endpoint outside 200-299.
std::string transcribe_status_text(int status, std::string_view body);

// The payload of "upload-progress", sent to the dashboard only.
struct UploadProgress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  bool operator==(const UploadProgress&) const = default;
  TV_PAGE_RECORD(UploadProgress, TV_KEY(sent, "sent"), TV_KEY(total, "total"));
};
inline constexpr bridge::Event<UploadProgress> kUploadProgressEvent{"upload-progress"};

// The progress of one request body: at most one event for each whole
// percent the bytes cross, and one for every piece once all are sent.
class UploadProgressRule {
 public:
  explicit UploadProgressRule(std::uint64_t total) : total_(total) {}
  // Counts a piece of `bytes`; the event to send, if any.
  std::optional<UploadProgress> add(std::uint64_t bytes);
  std::uint64_t sent() const { return sent_.load(); }

 private:
  std::uint64_t total_;
  std::atomic<std::uint64_t> sent_{0};
  std::uint64_t last_ = 0;
};

// The reply of transcribe_file_cmd.
struct FileTranscriptionResult {
  std::optional<std::string> id;  // null when the history could not take it
  std::string file_name;
  std::string text;
  std::optional<double> duration_secs;  // null when absent or not finite
  TV_PAGE_RECORD(FileTranscriptionResult, TV_KEY(id, "id"), TV_KEY(file_name, "file_name"),
                 TV_KEY(text, "text"), TV_KEY(duration_secs, "duration_secs"));
};

}  // namespace tv::cloud
