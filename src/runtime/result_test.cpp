/*
 * Checks that a failure passes through TV_TRY and TV_ASSIGN_OR_RETURN with its code and message
 * intact, even when the function it leaves returns another result type. Small helpers built on the
 * macros form chains: named takes what twice returns, and chained calls boxed before it looks at
 * its second argument. The tests put failures at different steps and check which one comes out.
 */
#include "runtime/result.h"
#include "runtime/assign_or_return.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

  // Both arguments are already failures when twice starts, so the order of its TV_TRY lines alone
  // decides that SignedOut wins.
  auto first = twice(fails_with(ErrorCode::SignedOut), fails_with(ErrorCode::NotFound));
  EXPECT_EQ(first.code(), ErrorCode::SignedOut);

  auto passed_on = named(twice(succeeds(), fails_with(ErrorCode::Network)));
  ASSERT_FALSE(passed_on.ok());
  EXPECT_EQ(passed_on.failure(), err(ErrorCode::Network, "went wrong"));
  // Takes the error out of passed_on, so it has to follow the other checks on it.
  EXPECT_EQ(std::move(passed_on).take_error().code, ErrorCode::Network);
  EXPECT_EQ(*named(7), "7");
}

Result<std::unique_ptr<int>> boxed(Result<int> r) {
  TV_ASSIGN_OR_RETURN(auto n, r);
  return std::make_unique<int>(n + 1);
}

// The value moves out (a move-only value), an existing name is assigned, and
// the expression may hold commas; the first failure returns with its code.
Result<std::string> chained(Result<int> a, Result<int> b) {
  TV_ASSIGN_OR_RETURN(auto first, boxed(a));
  int second = 0;
  TV_ASSIGN_OR_RETURN(second, b);
  // With a = 1 and b = 5, boxed gives 2, the map is {2: 5} and the text is "2:5".
  TV_ASSIGN_OR_RETURN(auto table, Result<std::map<int, int>>(std::map<int, int>{{*first, second}}));
  return std::to_string(table.begin()->first) + ":" + std::to_string(table.begin()->second);
}

TEST(Result, AssignOrReturn) {
  EXPECT_EQ(*chained(1, 5), "2:5");
  auto early = chained(err(ErrorCode::NotFound, "no a"), err(ErrorCode::Network, "no b"));
  EXPECT_EQ(early.failure(), err(ErrorCode::NotFound, "no a"));
  auto late = chained(1, err(ErrorCode::Network, "no b"));
  EXPECT_EQ(late.failure(), err(ErrorCode::Network, "no b"));
}

}  // namespace
}  // namespace tv
