/*
 * Uploads one recording as a multipart POST and turns the result into either transcript data or
 * one typed error. transcribe_recording builds the form, calls send once and sorts the reply:
 * transport trouble becomes SendFailed, a success status goes on to read_success, and other
 * statuses take their text from parse_transcribe_error_body. No state is kept between calls.
 */
#include "dictation/transcription_request.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::dictation {

namespace {

constexpr std::size_t kMiB = 1'048'576;
constexpr std::size_t kMaxWords = 200;

TranscribeError send_failed(std::string text) {
  return {TranscribeError::Kind::SendFailed, std::move(text), 0, {}};
}
TranscribeError unusable(std::string text) {
  return {TranscribeError::Kind::Unusable, std::move(text), 0, {}};
}

TranscribeOutcome fail(TranscribeError e) { return {std::nullopt, std::move(e)}; }

// Bytes outside A-Z pass through unchanged, so UTF-8 text stays intact whatever the locale.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A success status alone isn't enough: the body must also parse and say success. When data is
// present its shape is checked before the success flag is acted on, so a malformed data member is
// the error reported even if success is false.
TranscribeOutcome read_success(const std::string& body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return fail(unusable(parsed.error()));
  const json::Json& v = *parsed;
  if (auto st = json::expect_object(v, "response"); !st) return fail(unusable(st.error()));
  auto success = json::required_bool(v, "success");
  if (!success) return fail(unusable(success.error()));
  const json::Json* data = json::find_member(v, "data");
  std::optional<TranscriptionData> td;
  if (data) {
    if (auto st = json::expect_object(*data, "data"); !st) return fail(unusable(st.error()));
    auto transcript = json::required_string(*data, "transcript");
    if (!transcript) return fail(unusable(transcript.error()));
    auto raw = json::optional_string(*data, "raw_transcript");
    if (!raw) return fail(unusable(raw.error()));
    td = TranscriptionData{std::move(*transcript), std::move(*raw)};
  }
  if (!*success) return fail(unusable("success=false"));
  if (!td) return fail(unusable("missing data"));
  // A transcript of nothing but white space ends as NoSpeech, not as an empty result. Trimming
  // serves this test only; the caller gets the text as it was received.
  if (text::trim_white_space(td->transcript).empty())
    return fail({TranscribeError::Kind::NoSpeech, {}, 0, {}});
  return {std::move(td), std::nullopt};
}

}  // namespace

std::string TranscribeError::display() const {
  switch (kind) {
    case Kind::SendFailed:
      return "Failed to send transcription request: " + text;
    case Kind::Rejected:
      return "Transcription failed (" + std::to_string(status) + "): " + detail;
    case Kind::Unusable:
      return "Unusable transcription response: " + text;
    case Kind::NoSpeech:
      return "No speech detected";
  }
  return {};
}

// Fields with nothing to say are left out, not sent empty: no usable words, clean false, or a
// blank context.
std::vector<std::pair<std::string, std::string>> transcription_form_fields(
    const std::vector<std::string>& custom_words, bool clean,
    const std::optional<std::string>& context) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string words;
  std::size_t n = 0;
  for (const auto& w : custom_words) {
    auto t = text::trim_white_space(w);
    if (t.empty()) continue;
    // Blank entries are skipped before this check, so the limit counts kept words only; those
    // after the 200th are dropped without an error. For example " a ", "" and "b" become "a\nb".
    if (n == kMaxWords) break;
    if (n > 0) words.push_back('\n');
    words.append(t);
    ++n;
  }
  if (n > 0) out.emplace_back("words", std::move(words));
  if (clean) out.emplace_back("clean", "true");
  if (context) {
    auto t = text::trim_white_space(*context);
    if (!t.empty()) out.emplace_back("context", std::string(t));
  }
  return out;
}

std::string parse_transcribe_error_body(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (parsed && parsed->is_object()) {
    const json::Json& v = *parsed;
    // Only the presence and type of success matter here; its value isn't looked at.
    auto success = json::required_bool(v, "success");
    const json::Json* error = json::find_member(v, "error");
    if (success && error && error->is_object()) {
      auto message = json::optional_string(*error, "message");
      auto code = json::optional_string(*error, "code");
      if (message && code) {
        // Message "Too long" with code "E1" gives "Too long (E1)"; without a code, just "Too
        // long".
        std::string m = message->value_or("Unknown error");
        if (*code) return m + " (" + **code + ")";
        return m;
      }
    }
    if (const json::Json* detail = json::find_member(v, "detail"); detail && detail->is_string())
      return detail->get<std::string>();
  }
  // Last resort for a body that isn't JSON or has neither known shape: its start, cut at a code
  // point so that no character is split.
  return std::string(text::code_point_prefix(body, 300));
}

// Integer division counts whole MiB only: 2.5 MiB gives 60 + 10 * 2 = 80 s. The 300 s cap is
// reached at 24 MiB.
std::chrono::milliseconds transcribe_timeout_for(std::size_t ogg_bytes) {
  const std::size_t secs = 60 + 10 * (ogg_bytes / kMiB);
  return std::chrono::seconds(secs > 300 ? 300 : secs);
}

TranscribeOutcome transcribe_recording(std::string_view api_url, std::string_view token,
                                       std::string_view ogg, const std::string& language,
                                       const std::vector<std::string>& custom_words, bool clean,
                                       const std::optional<std::string>& context,
                                       const TranscribeLimits& limits) {
  http::Request req;
  req.method = "POST";
  req.url = trim_api_base(api_url) + "/api/transcribe";
  req.multipart.push_back({"file", std::string(ogg), std::nullopt, "recording.ogg", "audio/ogg", {}, 0});
  req.multipart.push_back({"language", language, std::nullopt, "", "", {}, 0});
  for (auto& [name, value] : transcription_form_fields(custom_words, clean, context))
    req.multipart.push_back({name, value, std::nullopt, "", "", {}, 0});
  // Checked before the header is built, so a bad token ends the call with nothing sent; the
  // message doesn't repeat the token.
  if (!http::is_safe_header_value(token)) return fail(send_failed("the sign-in token is unusable"));
  req.headers.push_back(http::bearer_header(token));

  auto client = http_client_builder()
                    .timeout(limits.total.value_or(transcribe_timeout_for(ogg.size())))
                    .connect_timeout(limits.connect)
                    .build();
  if (!client) return fail(send_failed("could not build HTTP client: " + client.error()));
  http::Reply reply = client->send(req);
  // Both transport outcomes are ruled out before the status is consulted, so a body cut short is
  // never parsed as a transcript.
  if (reply.outcome == http::Outcome::NoReply) return fail(send_failed(reply.error));
  if (reply.outcome == http::Outcome::BadBody)
    return fail(send_failed("reply cut off: " + reply.error));
  if (reply.success()) return read_success(reply.body);
  std::string detail = parse_transcribe_error_body(reply.body);
  // A 400 whose text mentions "speech" in any letter case counts as silence; the same text under
  // another status stays Rejected. The search uses a lowered copy, so detail keeps its original
  // case for display.
  if (reply.status == 400 && lower_ascii(detail).find("speech") != std::string::npos)
    return fail({TranscribeError::Kind::NoSpeech, {}, 0, {}});
  return fail({TranscribeError::Kind::Rejected,
               {},
               static_cast<std::uint16_t>(reply.status),
               std::move(detail)});
}

}  // namespace tv::dictation
