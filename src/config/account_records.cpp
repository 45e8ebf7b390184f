#include "config/account_records.h"

#include <nlohmann/json.hpp>

namespace tv {

using json::Json;

namespace {

Result<UserInfo> user_info_from_json(const Json& object) {
  TV_TRY(json::expect_object(object, "a UserInfo"));
  UserInfo info;
  auto email = json::required_string(object, "email");
  if (!email) return std::move(email).take_error();
  info.email = std::move(email).value();
  auto plan = json::required_string(object, "subscriptionPlan");
  if (!plan) return std::move(plan).take_error();
  info.subscription_plan = std::move(plan).value();
  auto status = json::optional_string(object, "subscriptionStatus");
  if (!status) return std::move(status).take_error();
  info.subscription_status = std::move(status).value();
  auto usage = json::optional_u64(object, "usageCount");
  if (!usage) return std::move(usage).take_error();
  info.usage_count = *usage;
  auto name = json::optional_string(object, "displayName");
  if (!name) return std::move(name).take_error();
  info.display_name = std::move(name).value();
  return info;
}

}  // namespace

Result<MeResponse> me_response_from_json(std::string_view body) {
  auto root = json::parse_strict(body);
  if (!root) return std::move(root).take_error();
  TV_TRY(json::expect_object(*root, "a MeResponse"));
  MeResponse out;
  auto success = json::required_bool(*root, "success");
  if (!success) return std::move(success).take_error();
  out.success = *success;
  if (const Json* data = json::find_member(*root, "data")) {
    auto info = user_info_from_json(*data);
    if (!info) return std::move(info).take_error();
    out.data = std::move(info).value();
  }
  return out;
}

Json to_json(const UserInfo& info) { return bridge::to_page_json(info); }

std::string serialize_user_info(const UserInfo& info) { return json::dump_compact(to_json(info)); }

}  // namespace tv
