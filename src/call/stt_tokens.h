// Reading the token replies of the live transcription service: a reply's
// tokens become the partial text shown while someone speaks and the
// utterances finished by this reply (one per run of final words of one
// speaker). Final words that have not formed an utterance yet wait in the
// connection's accumulator.
//
// Thread-safety: plain functions; an accumulator belongs to one connection
// of one channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/strict_json.h"

namespace tv::call {

struct UtteranceSpeaker {
  std::string label;
  std::uint32_t part = 0;
  bool operator==(const UtteranceSpeaker&) const = default;
};

struct Utterance {
  std::string text;  // trimmed, never empty
  std::optional<UtteranceSpeaker> speaker;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  bool operator==(const Utterance&) const = default;
};

struct TokenAccumulator {
  std::string text;
  std::optional<std::string> speaker;
  std::uint32_t part = 0;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
};

struct TokenReading {
  std::string partial;
  std::vector<Utterance> finished;
};

// `tokens` is the reply's token list (elements of any JSON kind).
TokenReading parse_stt_tokens(TokenAccumulator& acc, const json::Json& tokens);
// Finishes the accumulated words: the utterance, or nothing when only blanks
// were held. Text and times are emptied either way; the speaker stays.
std::optional<Utterance> take_stt_utterance(TokenAccumulator& acc);

}  // namespace tv::call
