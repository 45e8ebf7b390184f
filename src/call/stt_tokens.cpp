/*
 * Sorts a reply's tokens by is_final: words still open to change serve this reply's partial text,
 * while final words gather in the TokenAccumulator across replies. An end marker or a change of
 * speaker cuts the gathered words into an utterance. What remains waits for the next reply, or for
 * a direct take_stt_utterance call.
 */
#include "call/stt_tokens.h"

#include <nlohmann/json.hpp>

#include "call/call_text.h"
#include "runtime/text.h"

namespace tv::call {
namespace {

const json::Json* member(const json::Json& token, const char* key) {
  if (!token.is_object()) return nullptr;
  auto it = token.find(key);
  return it == token.end() ? nullptr : &*it;
}

// A non-negative JSON integer (no fraction, no exponent).
std::optional<std::uint64_t> whole_number(const json::Json* v) {
  if (!v) return std::nullopt;
  // The JSON library stores a parsed 5 as unsigned but one built from a C++ int as signed, so both
  // kinds are accepted.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> token_speaker(const json::Json& token) {
  const json::Json* v = member(token, "speaker");
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // Speaker 2 and speaker "2" give the same label.
  if (auto n = whole_number(v)) return std::to_string(*n);
  return std::nullopt;
}

void finish_into(TokenAccumulator& acc, std::vector<Utterance>& out) {
  if (auto u = take_stt_utterance(acc)) out.push_back(std::move(*u));
}

}  // namespace

std::optional<Utterance> take_stt_utterance(TokenAccumulator& acc) {
  std::string text(text::trim_white_space(acc.text));
  acc.text.clear();
  // The times are emptied before the blank check, or a blank run would lend its start to the next
  // utterance.
  auto start = std::exchange(acc.start_ms, std::nullopt);
  auto end = std::exchange(acc.end_ms, std::nullopt);
  if (text.empty()) return std::nullopt;
  Utterance u{std::move(text), std::nullopt, start, end};
  if (acc.speaker) u.speaker = UtteranceSpeaker{*acc.speaker, acc.part};
  return u;
}

TokenReading parse_stt_tokens(TokenAccumulator& acc, const json::Json& tokens) {
  TokenReading out;
  std::string non_final;
  if (tokens.is_array()) {
    for (const json::Json& token : tokens) {
      const json::Json* t = member(token, "text");
      const std::string text = t && t->is_string() ? t->get<std::string>() : std::string();
      const json::Json* f = member(token, "is_final");
      const bool is_final = f && f->is_boolean() && f->get<bool>();
      // Markers never reach the text; one that is not final is skipped without finishing anything.
      if (text == "<end>" || text == "<fin>") {
        if (is_final) finish_into(acc, out.finished);
        continue;
      }
      if (!is_final) {
        non_final += text;
        continue;
      }
      // A token without a speaker continues the current one. On a change the old words are
      // finished first, while acc.speaker still names who said them.
      if (auto speaker = token_speaker(token); speaker && acc.speaker != speaker) {
        finish_into(acc, out.finished);
        acc.speaker = std::move(speaker);
      }
      acc.text += text;
      // The first start and the latest end win: tokens 100-200 and 200-350 give 100-350.
      if (auto s = whole_number(member(token, "start_ms")); s && !acc.start_ms) acc.start_ms = s;
      if (auto e = whole_number(member(token, "end_ms"))) acc.end_ms = e;
    }
  }
  out.partial = std::string(text::trim_white_space(acc.text + non_final));
  return out;
}

}  // namespace tv::call
