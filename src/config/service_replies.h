// The replies of the service's transcription endpoint as the system reads
// them. Members may come in any order; unknown members are skipped; an
// optional member that is missing or null is absent; a member given twice,
// a missing required member or a value of the wrong type makes the reply
// unreadable. The system only reads these records.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv {

struct TranscriptionData {
  std::string transcript;
  std::optional<std::string> raw_transcript;
  bool operator==(const TranscriptionData&) const = default;
};

// The successful reply of a dictation upload.
struct ApiSuccessResponse {
  bool success = false;
  std::optional<TranscriptionData> data;
  bool operator==(const ApiSuccessResponse&) const = default;
};

struct ApiError {
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool operator==(const ApiError&) const = default;
};

// The body of a refused request.
struct ApiErrorResponse {
  bool success = false;
  std::optional<ApiError> error;
  bool operator==(const ApiErrorResponse&) const = default;
};

struct Transcript {
  std::string transcript;
  std::optional<double> duration;
  bool operator==(const Transcript&) const = default;
};

// The successful reply of a file transcription.
struct Envelope {
  bool success = false;
  std::optional<Transcript> data;
  bool operator==(const Envelope&) const = default;
};

// Each takes the reply body's bytes.
Result<ApiSuccessResponse> api_success_response_from_json(std::string_view body);
Result<ApiErrorResponse> api_error_response_from_json(std::string_view body);
Result<Envelope> envelope_from_json(std::string_view body);

}  // namespace tv
