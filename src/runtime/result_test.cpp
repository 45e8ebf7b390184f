#include "runtime/result.h"

#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

Status fails_with(ErrorCode code) { return err(code, "went wrong"); }
Status succeeds() { return {}; }

// Early return carries the code and the message across result types.
Result<int> twice(Status first, Status second) {
  TV_TRY(first);
  TV_TRY(second);
  return 2;
}

Result<std::string> named(Result<int> r) {
  TV_TRY(r);
  return std::to_string(*r);
}

TEST(Result, ErrorsKeepTheirCodeAndMessage) {
  EXPECT_EQ(err("plain").code, ErrorCode::Failed);
  EXPECT_EQ(err("plain").message, "plain");

  auto ok = twice(succeeds(), succeeds());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);

  auto second = twice(succeeds(), fails_with(ErrorCode::NotFound));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.code(), ErrorCode::NotFound);
  EXPECT_EQ(second.error(), "went wrong");

  auto first = twice(fails_with(ErrorCode::SignedOut), fails_with(ErrorCode::NotFound));
  EXPECT_EQ(first.code(), ErrorCode::SignedOut);

  auto passed_on = named(twice(succeeds(), fails_with(ErrorCode::Network)));
  ASSERT_FALSE(passed_on.ok());
  EXPECT_EQ(passed_on.failure(), err(ErrorCode::Network, "went wrong"));
  EXPECT_EQ(std::move(passed_on).take_error().code, ErrorCode::Network);
  EXPECT_EQ(*named(7), "7");
}

}  // namespace
}  // namespace tv
