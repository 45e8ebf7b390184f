/*
 * Turns the account answer's text into a MeResponse and a UserInfo into the pages' JSON. Reading
 * goes field by field and returns the first error it meets, so a caller gets a whole record or
 * none; writing takes its keys from the record's own TV_PAGE_RECORD list.
 */
#include "config/account_records.h"

#include <nlohmann/json.hpp>

#include "runtime/assign_or_return.h"

namespace tv {

using json::Json;

namespace {

Result<UserInfo> user_info_from_json(const Json& object) {
  TV_TRY(json::expect_object(object, "a UserInfo"));
  UserInfo info;
  TV_ASSIGN_OR_RETURN(auto email, json::required_string(object, "email"));
  info.email = std::move(email);
  TV_ASSIGN_OR_RETURN(auto plan, json::required_string(object, "subscriptionPlan"));
  info.subscription_plan = std::move(plan);
  TV_ASSIGN_OR_RETURN(auto status, json::optional_string(object, "subscriptionStatus"));
  info.subscription_status = std::move(status);
  TV_ASSIGN_OR_RETURN(auto usage, json::optional_u64(object, "usageCount"));
  info.usage_count = usage;
  TV_ASSIGN_OR_RETURN(auto name, json::optional_string(object, "displayName"));
  info.display_name = std::move(name);
  return info;
}

}  // namespace

Result<MeResponse> me_response_from_json(std::string_view body) {
  TV_ASSIGN_OR_RETURN(auto root, json::parse_strict(body));
  TV_TRY(json::expect_object(root, "a MeResponse"));
  MeResponse out;
  TV_ASSIGN_OR_RETURN(auto success, json::required_bool(root, "success"));
  out.success = success;
  // A missing or null "data" leaves out.data empty and the answer readable, whatever "success"
  // says; a "data" that is there but malformed fails the whole answer.
  if (const Json* data = json::find_member(root, "data")) {
    TV_ASSIGN_OR_RETURN(auto info, user_info_from_json(*data));
    out.data = std::move(info);
  }
  return out;
}

Json to_json(const UserInfo& info) { return bridge::to_page_json(info); }

std::string serialize_user_info(const UserInfo& info) { return json::dump_compact(to_json(info)); }

}  // namespace tv
