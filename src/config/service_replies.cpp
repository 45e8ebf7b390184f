#include "config/service_replies.h"

#include <nlohmann/json.hpp>

#include "runtime/strict_json.h"

namespace tv {

using json::Json;

namespace {

// Parses the body strictly (a repeated member anywhere is an error) and
// checks that it is an object.
Result<Json> parse_object(std::string_view body, std::string_view what) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::move(parsed).take_error();
  TV_TRY(json::expect_object(*parsed, what));
  return parsed;
}

// The nested record of `key`: nothing when missing or null, else an object.
Result<const Json*> nested_object(const Json& object, std::string_view key, std::string_view what) {
  const Json* v = json::find_member(object, key);
  if (v) {
    TV_TRY(json::expect_object(*v, what));
  }
  return v;
}

}  // namespace

Result<ApiSuccessResponse> api_success_response_from_json(std::string_view body) {
  auto root = parse_object(body, "an ApiSuccessResponse");
  if (!root) return std::move(root).take_error();
  ApiSuccessResponse out;
  auto success = json::required_bool(*root, "success");
  if (!success) return std::move(success).take_error();
  out.success = *success;
  auto data = nested_object(*root, "data", "a TranscriptionData");
  if (!data) return std::move(data).take_error();
  if (*data) {
    TranscriptionData d;
    auto transcript = json::required_string(**data, "transcript");
    if (!transcript) return std::move(transcript).take_error();
    d.transcript = std::move(transcript).value();
    auto raw = json::optional_string(**data, "raw_transcript");
    if (!raw) return std::move(raw).take_error();
    d.raw_transcript = std::move(raw).value();
    out.data = std::move(d);
  }
  return out;
}

Result<ApiErrorResponse> api_error_response_from_json(std::string_view body) {
  auto root = parse_object(body, "an ApiErrorResponse");
  if (!root) return std::move(root).take_error();
  ApiErrorResponse out;
  auto success = json::required_bool(*root, "success");
  if (!success) return std::move(success).take_error();
  out.success = *success;
  auto error = nested_object(*root, "error", "an ApiError");
  if (!error) return std::move(error).take_error();
  if (*error) {
    ApiError e;
    auto code = json::optional_string(**error, "code");
    if (!code) return std::move(code).take_error();
    e.code = std::move(code).value();
    auto message = json::optional_string(**error, "message");
    if (!message) return std::move(message).take_error();
    e.message = std::move(message).value();
    out.error = std::move(e);
  }
  return out;
}

Result<Envelope> envelope_from_json(std::string_view body) {
  auto root = parse_object(body, "an Envelope");
  if (!root) return std::move(root).take_error();
  Envelope out;
  auto success = json::required_bool(*root, "success");
  if (!success) return std::move(success).take_error();
  out.success = *success;
  auto data = nested_object(*root, "data", "a Transcript");
  if (!data) return std::move(data).take_error();
  if (*data) {
    Transcript t;
    auto transcript = json::required_string(**data, "transcript");
    if (!transcript) return std::move(transcript).take_error();
    t.transcript = std::move(transcript).value();
    auto duration = json::optional_f64(**data, "duration");
    if (!duration) return std::move(duration).take_error();
    t.duration = *duration;
    out.data = std::move(t);
  }
  return out;
}

}  // namespace tv
