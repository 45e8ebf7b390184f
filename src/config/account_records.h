// The signed-in account: MeResponse is the service's answer to /api/auth/me
// with camelCase keys; UserInfo goes to the pages with snake_case keys. The
// plan and status are opaque texts.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_values.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

struct UserInfo {
  std::string email;                               // "email", required
  std::string subscription_plan;                   // "subscriptionPlan", required
  std::optional<std::string> subscription_status;  // "subscriptionStatus"
  std::optional<std::uint64_t> usage_count;        // "usageCount", a non-negative integer
  std::optional<std::string> display_name;         // "displayName"
  bool operator==(const UserInfo&) const = default;
  // The outgoing form (to_json below).
  TV_PAGE_RECORD(UserInfo, TV_KEY(email, "email"), TV_KEY(subscription_plan, "subscription_plan"),
                 TV_KEY(subscription_status, "subscription_status"),
                 TV_KEY(usage_count, "usage_count"), TV_KEY(display_name, "display_name"));
};

struct MeResponse {
  bool success = false;  // read, not consulted
  std::optional<UserInfo> data;
  bool operator==(const MeResponse&) const = default;
};

// Reads the answer body: unknown keys skipped; a repeated key, a missing
// required key or a wrong type (a required text as null, a negative or
// fractional usageCount) makes it unreadable.
Result<MeResponse> me_response_from_json(std::string_view body);

// The outgoing form: all five snake_case keys in order, none as null.
json::Json to_json(const UserInfo& info);
// The same as compact text (the reply of get_user_info).
std::string serialize_user_info(const UserInfo& info);

}  // namespace tv
