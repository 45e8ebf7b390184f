#include "config/service_replies.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(ServiceReplies, SuccessResponse) {
  struct Case {
    const char* body;
    std::optional<ApiSuccessResponse> want;  // nothing: unreadable
  } cases[] = {
      {R"({"success": true, "data": {"transcript": "hi"}})",
       ApiSuccessResponse{true, TranscriptionData{"hi", std::nullopt}}},
      {R"({"data": {"raw_transcript": "r", "transcript": "hi", "words": [1]}, "success": false,
           "id": {"x": null}})",
       ApiSuccessResponse{false, TranscriptionData{"hi", "r"}}},
      {R"({"success": true, "data": {"transcript": "hi", "raw_transcript": null}})",
       ApiSuccessResponse{true, TranscriptionData{"hi", std::nullopt}}},
      {R"({"success": true, "data": null})", ApiSuccessResponse{true, std::nullopt}},
      {R"({"success": true})", ApiSuccessResponse{true, std::nullopt}},
      {R"({"success": true, "data": {"raw_transcript": "hi"}})", std::nullopt},
      {R"({"data": {"transcript": "hi"}})", std::nullopt},
      {R"({"success": "true"})", std::nullopt},
      {R"({"success": null})", std::nullopt},
      {R"({"success": true, "data": "hi"})", std::nullopt},
      {R"({"success": true, "data": {"transcript": 5}})", std::nullopt},
      {R"({"success": true, "success": true})", std::nullopt},
      {R"({"success": true, "data": {"transcript": "a", "transcript": "b"}})", std::nullopt},
      {R"({"success": true, "id": {"a": 1, "a": 2}})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"({"success": true} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = api_success_response_from_json(c.body);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.body;
    if (c.want) {
      EXPECT_EQ(*r, *c.want) << c.body;
    }
  }
}

TEST(ServiceReplies, ErrorResponse) {
  struct Case {
    const char* body;
    std::optional<ApiErrorResponse> want;
  } cases[] = {
      {R"({"success": false, "error": {"code": "x"}})",
       ApiErrorResponse{false, ApiError{"x", std::nullopt}}},
      {R"({"success": false, "error": {}})",
       ApiErrorResponse{false, ApiError{std::nullopt, std::nullopt}}},
      {R"({"success": false, "error": {"message": "quota", "code": null, "extra": 1}})",
       ApiErrorResponse{false, ApiError{std::nullopt, "quota"}}},
      {R"({"success": false})", ApiErrorResponse{false, std::nullopt}},
      {R"({"success": false, "error": {"code": 5}})", std::nullopt},
      {R"({"success": false, "error": "bad"})", std::nullopt},
      {R"({"error": {}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = api_error_response_from_json(c.body);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.body;
    if (c.want) {
      EXPECT_EQ(*r, *c.want) << c.body;
    }
  }
}

TEST(ServiceReplies, Envelope) {
  struct Case {
    const char* body;
    std::optional<Envelope> want;
  } cases[] = {
      {R"({"success": true, "data": {"transcript": "hi", "duration": 12}})",
       Envelope{true, Transcript{"hi", 12.0}}},
      {R"({"success": true, "data": {"transcript": "hi", "duration": 1.25}})",
       Envelope{true, Transcript{"hi", 1.25}}},
      {R"({"success": true, "data": {"transcript": "hi", "duration": null}})",
       Envelope{true, Transcript{"hi", std::nullopt}}},
      {R"({"success": true, "data": null})", Envelope{true, std::nullopt}},
      {R"({"success": true, "data": {"transcript": "hi", "duration": "12"}})", std::nullopt},
      {R"({"success": true, "data": {"transcript": "hi", "duration": 1e999}})", std::nullopt},
      {R"({"success": true, "data": {"duration": 3}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = envelope_from_json(c.body);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.body;
    if (c.want) {
      EXPECT_EQ(*r, *c.want) << c.body;
    }
  }
}

}  // namespace
}  // namespace tv
