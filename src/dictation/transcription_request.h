// One upload of a dictation's Ogg Opus file to the service's
// "/api/transcribe", and the typed failure every caller decides on (retry,
// hold, give up). The request logs nothing and never retries.
//
// Threads: blocks for the exchange; call it from a task-pool worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::dictation {

struct TranscriptionData {
  std::string transcript;  // as received, not trimmed
  std::optional<std::string> raw_transcript;
};

struct TranscribeError {
  enum class Kind { SendFailed, Rejected, Unusable, NoSpeech };
  Kind kind = Kind::SendFailed;
  std::string text;          // SendFailed, Unusable
  std::uint16_t status = 0;  // Rejected
  std::string detail;        // Rejected
  // "Failed to send transcription request: {}", "Transcription failed ({}): {}",
  // "Unusable transcription response: {}", "No speech detected".
  std::string display() const;
};

struct TranscribeOutcome {
  std::optional<TranscriptionData> data;
  std::optional<TranscribeError> error;
  bool ok() const { return data.has_value(); }
};

// The optional form fields, in order: "words", "clean", "context".
std::vector<std::pair<std::string, std::string>> transcription_form_fields(
    const std::vector<std::string>& custom_words, bool clean,
    const std::optional<std::string>& context);

// The detail text of an error reply's body.
std::string parse_transcribe_error_body(std::string_view body);

// 60 s plus 10 s per whole MiB, at most 300 s.
std::chrono::milliseconds transcribe_timeout_for(std::size_t ogg_bytes);

struct TranscribeLimits {
  std::optional<std::chrono::milliseconds> total;  // empty: by size
  std::chrono::milliseconds connect{10'000};
};

TranscribeOutcome transcribe_recording(std::string_view api_url, std::string_view token,
                                       std::string_view ogg, const std::string& language,
                                       const std::vector<std::string>& custom_words, bool clean,
                                       const std::optional<std::string>& context,
                                       const TranscribeLimits& limits = {});

}  // namespace tv::dictation
