/*
 * Reads three kinds of service reply from their body text. Each reader parses the body into an
 * object, requires the "success" flag, then looks for one nested record and fills it only when
 * present. The first error ends the reading and is returned in place of a partly filled reply.
 */
#include "config/service_replies.h"

#include <nlohmann/json.hpp>

#include "runtime/assign_or_return.h"
#include "runtime/strict_json.h"

namespace tv {

using json::Json;

namespace {

// Parses the body strictly (a repeated member anywhere is an error) and
// checks that it is an object.
Result<Json> parse_object(std::string_view body, std::string_view what) {
  TV_ASSIGN_OR_RETURN(auto parsed, json::parse_strict(body));
  TV_TRY(json::expect_object(parsed, what));
  return parsed;
}

// The nested record of `key`: nothing when missing or null, else an object.
Result<const Json*> nested_object(const Json& object, std::string_view key, std::string_view what) {
  // The pointer leads into `object`, so the caller must keep the parsed root alive while using it;
  // the readers below hold it in `root`.
  const Json* v = json::find_member(object, key);
  if (v) {
    TV_TRY(json::expect_object(*v, what));
  }
  return v;
}

}  // namespace

Result<ApiSuccessResponse> api_success_response_from_json(std::string_view body) {
  TV_ASSIGN_OR_RETURN(auto root, parse_object(body, "an ApiSuccessResponse"));
  ApiSuccessResponse out;
  TV_ASSIGN_OR_RETURN(auto success, json::required_bool(root, "success"));
  out.success = success;
  TV_ASSIGN_OR_RETURN(auto data, nested_object(root, "data", "a TranscriptionData"));
  // An empty object is not the same as null: "data": {} gets in here and fails for want of
  // "transcript", while "data": null gives a readable reply without data.
  if (data) {
    TranscriptionData d;
    TV_ASSIGN_OR_RETURN(auto transcript, json::required_string(*data, "transcript"));
    d.transcript = std::move(transcript);
    TV_ASSIGN_OR_RETURN(auto raw, json::optional_string(*data, "raw_transcript"));
    d.raw_transcript = std::move(raw);
    out.data = std::move(d);
  }
  return out;
}

Result<ApiErrorResponse> api_error_response_from_json(std::string_view body) {
  TV_ASSIGN_OR_RETURN(auto root, parse_object(body, "an ApiErrorResponse"));
  ApiErrorResponse out;
  TV_ASSIGN_OR_RETURN(auto success, json::required_bool(root, "success"));
  out.success = success;
  TV_ASSIGN_OR_RETURN(auto error, nested_object(root, "error", "an ApiError"));
  // Both texts are optional, so "error": {} gives an ApiError holding neither. "success" is not
  // compared with the presence of an error.
  if (error) {
    ApiError e;
    TV_ASSIGN_OR_RETURN(auto code, json::optional_string(*error, "code"));
    e.code = std::move(code);
    TV_ASSIGN_OR_RETURN(auto message, json::optional_string(*error, "message"));
    e.message = std::move(message);
    out.error = std::move(e);
  }
  return out;
}

Result<Envelope> envelope_from_json(std::string_view body) {
  TV_ASSIGN_OR_RETURN(auto root, parse_object(body, "an Envelope"));
  Envelope out;
  TV_ASSIGN_OR_RETURN(auto success, json::required_bool(root, "success"));
  out.success = success;
  TV_ASSIGN_OR_RETURN(auto data, nested_object(root, "data", "a Transcript"));
  // Follows the same rule as the success reply: once "data" is an object its transcript is
  // required, while a missing duration stays empty and is not taken as 0.
  if (data) {
    Transcript t;
    TV_ASSIGN_OR_RETURN(auto transcript, json::required_string(*data, "transcript"));
    t.transcript = std::move(transcript);
    TV_ASSIGN_OR_RETURN(auto duration, json::optional_f64(*data, "duration"));
    t.duration = duration;
    out.data = std::move(t);
  }
  return out;
}

}  // namespace tv
