#include "account/account_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "config/account_records.h"
#include "account/account_commands.h"
#include "account/sign_in.h"

namespace tv {

void register_account_commands(app::CommandRegistry& r) {
  using app::Invocation;
  using json::Json;
  using R = Result<Json>;

  r.register_command("get_user_info", [](Invocation&) -> R {
    auto info = get_user_info();
    if (!info) return std::move(info).take_error();
    return to_json(*info);
  });
  r.register_command("logout", [](Invocation&) -> R { return app::null_or_error(logout()); });
  r.register_command("save_auth_token", [](Invocation& inv) -> R {
    return app::null_or_error(save_auth_token(inv.text("token")));
  });
  r.register_command("get_auth_token", [](Invocation&) -> R {
    auto token = get_auth_token();
    if (!token) return std::move(token).take_error();
    if (!*token) return Json();
    return Json(std::string((*token)->view()));
  });
  r.register_command("has_auth_token_marker",
                     [](Invocation&) -> R { return Json(has_auth_token_marker()); });
  r.register_command("get_usage", [](Invocation&) -> R { return get_usage(); });
  r.register_command("list_announcements", [](Invocation&) -> R { return list_announcements(); });
  r.register_command("begin_sign_in", [](Invocation&) -> R { return Json(begin_sign_in()); });
}

}  // namespace tv
