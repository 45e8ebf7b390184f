#include "account/account_command_wiring.h"

#include <nlohmann/json.hpp>

#include "account/account_commands.h"
#include "account/sign_in.h"
#include "config/account_records.h"
#include "config/settings_store.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
using json::Json;
using R = Result<Json>;

struct GetUserInfoArgs {
  TV_COMMAND_ARGS(GetUserInfoArgs,
                  "{ email: string; subscription_plan: string; subscription_status: string | null; "
                  "usage_count: number | null; display_name: string | null }");
};
struct LogoutArgs {
  TV_COMMAND_ARGS(LogoutArgs, "null");
};
struct SaveAuthTokenArgs {
  std::string token;
  TV_COMMAND_ARGS(SaveAuthTokenArgs, "null", TV_ARG(token, "token"));
};
struct GetAuthTokenArgs {
  TV_COMMAND_ARGS(GetAuthTokenArgs, "string | null");
};
struct HasAuthTokenMarkerArgs {
  TV_COMMAND_ARGS(HasAuthTokenMarkerArgs, "boolean");
};
struct GetUsageArgs {
  TV_COMMAND_ARGS(GetUsageArgs, "Record<string, unknown>");
};
struct ListAnnouncementsArgs {
  TV_COMMAND_ARGS(ListAnnouncementsArgs,
                  "{ id: string; kind: string; title: string; body: string; "
                  "link_url: string | null; link_label: string | null }[]");
};
struct BeginSignInArgs {
  TV_COMMAND_ARGS(BeginSignInArgs, "string");
};

}  // namespace

AccountSubsystem::AccountSubsystem(std::shared_ptr<SettingsService> settings,
                                   std::shared_ptr<PendingSignIns> sign_ins,
                                   std::shared_ptr<port::Ports> ports)
    : settings_(std::move(settings)), sign_ins_(std::move(sign_ins)), ports_(std::move(ports)) {}

void AccountSubsystem::register_commands(bridge::CommandSink& sink) {
  auto settings = settings_;
  auto ports = ports_;
  sink.add<GetUserInfoArgs>("get_user_info", Runs::Task,
                            [settings, ports](const GetUserInfoArgs&, CallContext&) -> R {
                              auto info = get_user_info(*settings, *ports);
                              if (!info) return std::move(info).take_error();
                              return to_json(*info);
                            });
  sink.add<LogoutArgs>("logout", Runs::Task,
                       [settings, ports](const LogoutArgs&, CallContext&) -> R {
                         return bridge::null_or_error(logout(*settings, *ports));
                       });
  sink.add<SaveAuthTokenArgs>(
      "save_auth_token", Runs::Task,
      [settings, ports](const SaveAuthTokenArgs& a, CallContext&) -> R {
        return bridge::null_or_error(save_auth_token(*settings, *ports, a.token));
      });
  sink.add<GetAuthTokenArgs>("get_auth_token", Runs::Task,
                             [ports](const GetAuthTokenArgs&, CallContext&) -> R {
                               auto token = get_auth_token(*ports);
                               if (!token) return std::move(token).take_error();
                               if (!*token) return Json();
                               return Json(std::string((*token)->view()));
                             });
  sink.add<HasAuthTokenMarkerArgs>("has_auth_token_marker", Runs::Task,
                                   [settings](const HasAuthTokenMarkerArgs&, CallContext&) -> R {
                                     return Json(has_auth_token_marker(*settings));
                                   });
  sink.add<GetUsageArgs>("get_usage", Runs::Task,
                         [settings, ports](const GetUsageArgs&, CallContext&) -> R {
                           return get_usage(*settings, *ports);
                         });
  sink.add<ListAnnouncementsArgs>(
      "list_announcements", Runs::Task,
      [settings, ports](const ListAnnouncementsArgs&, CallContext&) -> R {
        return list_announcements(*settings, *ports);
      });
  sink.add<BeginSignInArgs>(
      "begin_sign_in", Runs::Main,
      [settings, sign_ins = sign_ins_](const BeginSignInArgs&, CallContext&) -> R {
        return Json(begin_sign_in(*settings, *sign_ins));
      });
}

}  // namespace tv
