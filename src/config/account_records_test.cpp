/*
 * Holds the account records to exact texts: answers in camelCase are read and written back in
 * snake_case, and a table of small bodies marks which are readable.
 */
#include "config/account_records.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(AccountRecords, CamelCaseInSnakeCaseOut) {
  auto me = me_response_from_json(
      R"({"success": true, "data": {"email": "a@b.c", "subscriptionPlan": "pro",
          "subscriptionStatus": "active", "usageCount": 42, "displayName": "Ann \u00e9",
          "id": "u1"}, "meta": {"v": 2}})");
  ASSERT_TRUE(me.ok()) << me.error();
  ASSERT_TRUE(me->data);
  EXPECT_EQ(serialize_user_info(*me->data),
            R"({"email":"a@b.c","subscription_plan":"pro","subscription_status":"active",)"
            "\"usage_count\":42,\"display_name\":\"Ann \xC3\xA9\"}");

  // Members may come in another order than the record's; absent optional ones are written as null,
  // not left out.
  auto minimal = me_response_from_json(
      R"({"data": {"subscriptionPlan": "free", "email": "x@y"}, "success": false})");
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_FALSE(minimal->success);
  EXPECT_EQ(serialize_user_info(*minimal->data),
            R"({"email":"x@y","subscription_plan":"free","subscription_status":null,)"
            R"("usage_count":null,"display_name":null})");

  // 18446744073709551615 is the largest 64-bit count and must keep all its digits, which a double
  // could not hold.
  UserInfo big{"e", "p", std::nullopt, 18446744073709551615u, std::nullopt};
  EXPECT_NE(serialize_user_info(big).find(R"("usage_count":18446744073709551615,)"),
            std::string::npos);
}

TEST(AccountRecords, ReadingRules) {
  const std::string plan = R"("email":"a","subscriptionPlan":"p")";
  struct Case {
    std::string body;
    bool readable;
  } cases[] = {
      {R"({"success":true,"data":null})", true},
      {R"({"success":true})", true},
      {R"({"success":true,"data":{)" + plan + R"(,"subscriptionStatus":null,"usageCount":null}})",
       true},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":0}})", true},
      {R"({"data":{)" + plan + "}}", false},
      {R"({"success":true,"data":{"email":"a","subscriptionPlan":null}})", false},
      {R"({"success":true,"data":{"email":"a"}})", false},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":42.5}})", false},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":-1}})", false},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":"42"}})", false},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":1e2}})", false},
      {R"({"success":true,"data":{)" + plan + R"(,"usageCount":18446744073709551616}})", false},
      {R"({"success":true,"data":{)" + plan + R"(},"data":{)" + plan + "}}", false},
      {R"({"success":true,"data":{)" + plan + R"(,"email":"b"}})", false},
      {R"({"success":true,"data":"a"})", false},
      {R"({"success":1})", false},
      {R"({"Success":true})", false},
  };
  // Some refusals are easy to miss: 1e2 equals 100 but is not written as an integer,
  // 18446744073709551616 is one past the largest count, a repeated key is refused at the root and
  // inside "data", and "Success" does not match "success" because case counts.
  for (const auto& c : cases) EXPECT_EQ(me_response_from_json(c.body).ok(), c.readable) << c.body;
}

}  // namespace
}  // namespace tv
