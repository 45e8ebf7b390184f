// The upload of one audio or video file to the service's transcription
// endpoint: one multipart POST whose file part is read from disk in 256 KiB
// pieces as the body is sent (the file is never held whole), with the
// declared length of the whole form, progress for the dashboard, and every
// failure turned into a sentence for the user and a short text for the log.
//
// Threads: upload_for_transcription blocks for the whole exchange: run it on
// a task-pool worker. The stop token aborts it at any wait (the connection
// is closed and the file is no longer read).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/file_upload_checks.h"
#include "runtime/secret_text.h"

namespace tv::cloud {

struct FileTranscript {
  std::string text;                     // as received, never blank
  std::optional<double> duration_secs;  // absent unless above 0
  bool operator==(const FileTranscript&) const = default;
};

struct UploadFailure {
  std::string user_text;
  std::string log_text;
  bool operator==(const UploadFailure&) const = default;
};

// The upload was stopped through its stop token.
struct UploadAborted {
  bool operator==(const UploadAborted&) const = default;
};

using TranscriptionOutcome = std::variant<FileTranscript, UploadFailure, UploadAborted>;

struct TranscriptionUpload {
  std::filesystem::path path;
  PreparedUpload prepared;
  SecretText token;
  // ("language", …) first, then "words" at most once.
  std::vector<std::pair<std::string, std::string>> form_fields;
  std::string api_url;  // as the settings hold it
  std::uint64_t size = 0;
  // Each progress event, to the dashboard; may be empty.
  std::function<void(const UploadProgress&)> progress;
  std::chrono::milliseconds connect_timeout{15'000};
  // None: the limit by size (transcription_upload_timeout).
  std::optional<std::chrono::milliseconds> total_timeout;
};

// 300 s plus 2 s per whole MiB, at most 3600 s in all.
std::chrono::seconds transcription_upload_timeout(std::uint64_t size);

TranscriptionOutcome upload_for_transcription(const TranscriptionUpload& upload, std::stop_token stop);

}  // namespace tv::cloud
