/*
 * Connects the account commands a page can send to the functions that do the work. An argument
 * struct names the JSON fields a command accepts; register_commands ties that struct to a command
 * name, a place to run and a lambda that calls the function and shapes its result for the page.
 * Errors pass through as the function worded them.
 */
#include "account/account_command_wiring.h"

#include <nlohmann/json.hpp>

#include "account/account_commands.h"
#include "account/sign_in.h"
#include "config/account_records.h"
#include "config/settings_store.h"
#include "runtime/assign_or_return.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
using json::Json;
// The list as the service wrote it.
using Announcements = bridge::WrittenAs<std::vector<Announcement>>;

struct GetUserInfoArgs {
  TV_COMMAND_ARGS(GetUserInfoArgs);
};
struct LogoutArgs {
  TV_COMMAND_ARGS(LogoutArgs);
};
// The one command here that takes an argument: {"token":"abc"} fills `token`. A missing, null or
// numeric token is answered with an error naming the field and the command, and nothing is stored.
struct SaveAuthTokenArgs {
  std::string token;
  TV_COMMAND_ARGS(SaveAuthTokenArgs, TV_ARG(token, "token"));
};
struct GetAuthTokenArgs {
  TV_COMMAND_ARGS(GetAuthTokenArgs);
};
struct HasAuthTokenMarkerArgs {
  TV_COMMAND_ARGS(HasAuthTokenMarkerArgs);
};
struct GetUsageArgs {
  TV_COMMAND_ARGS(GetUsageArgs);
};
struct ListAnnouncementsArgs {
  TV_COMMAND_ARGS(ListAnnouncementsArgs);
};
struct BeginSignInArgs {
  TV_COMMAND_ARGS(BeginSignInArgs);
};

}  // namespace

AccountSubsystem::AccountSubsystem(std::shared_ptr<SettingsService> settings,
                                   std::shared_ptr<PendingSignIns> sign_ins,
                                   std::shared_ptr<port::Ports> ports)
    : settings_(std::move(settings)), sign_ins_(std::move(sign_ins)), ports_(std::move(ports)) {}

void AccountSubsystem::register_commands(bridge::CommandSink& sink) {
  // The lambdas capture these copies, not `this`, so the registered commands keep working after
  // the subsystem object is destroyed.
  auto settings = settings_;
  auto ports = ports_;
  sink.add<GetUserInfoArgs>("get_user_info", Runs::Task,
                            [settings, ports](const GetUserInfoArgs&, CallContext&) {
                              return get_user_info(*settings, *ports);
                            });
  sink.add<LogoutArgs>("logout", Runs::Task,
                       [settings, ports](const LogoutArgs&, CallContext&) -> Status {
                         return logout(*settings, *ports);
                       });
  sink.add<SaveAuthTokenArgs>(
      "save_auth_token", Runs::Task,
      [settings, ports](const SaveAuthTokenArgs& a, CallContext&) -> Status {
        return save_auth_token(*settings, *ports, a.token);
      });
  // Being signed out is an answer, not an error: with no token the page gets null. A failed read
  // of the credential store returns from the macro line with its own error.
  sink.add<GetAuthTokenArgs>(
      "get_auth_token", Runs::Task,
      [ports](const GetAuthTokenArgs&, CallContext&) -> Result<std::optional<std::string>> {
        TV_ASSIGN_OR_RETURN(auto token, get_auth_token(*ports));
        if (!token) return std::optional<std::string>();
        return std::optional<std::string>(std::string(token->view()));
      });
  sink.add<HasAuthTokenMarkerArgs>(
      "has_auth_token_marker", Runs::Task,
      [settings](const HasAuthTokenMarkerArgs&, CallContext&) -> Result<bool> {
        return has_auth_token_marker(*settings);
      });
  sink.add<GetUsageArgs>(
      "get_usage", Runs::Task,
      [settings, ports](const GetUsageArgs&, CallContext&) -> Result<bridge::JsonRecord> {
        TV_ASSIGN_OR_RETURN(auto usage, get_usage(*settings, *ports));
        return bridge::JsonRecord{std::move(usage)};
      });
  // A reply without `data` reaches the page as null, not as an empty list, so the page has to
  // accept both.
  sink.add<ListAnnouncementsArgs>(
      "list_announcements", Runs::Task,
      [settings, ports](const ListAnnouncementsArgs&, CallContext&) -> Result<Announcements> {
        TV_ASSIGN_OR_RETURN(auto list, list_announcements(*settings, *ports));
        return Announcements{std::move(list)};
      });
  // Runs on the main loop, while the other commands run as tasks, where a wait for the credential
  // store or the service does not hold the main loop up.
  sink.add<BeginSignInArgs>("begin_sign_in", Runs::Main,
                            [settings, sign_ins = sign_ins_](const BeginSignInArgs&,
                                                             CallContext&) -> Result<std::string> {
                              return begin_sign_in(*settings, *sign_ins);
                            });
}

}  // namespace tv
