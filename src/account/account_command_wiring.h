// The account subsystem: the signed-in account, the stored token and its
// marker, sign-out, the browser sign-in link, and the service's usage
// counters and announcements.
#pragma once

#include <memory>

#include "bridge/subsystem.h"
#include "port/ports.h"

namespace tv {

class PendingSignIns;
class SettingsService;

class AccountSubsystem final : public bridge::Subsystem {
 public:
  // The commands that reach the service take its address from `settings`;
  // begin_sign_in adds its codes to `sign_ins`, where the sign-in link
  // claims them; the token is kept in the credential store of `ports`.
  AccountSubsystem(std::shared_ptr<SettingsService> settings,
                   std::shared_ptr<PendingSignIns> sign_ins, std::shared_ptr<port::Ports> ports);
  std::string_view name() const override { return "account"; }
  // get_user_info, logout, save_auth_token, get_auth_token,
  // has_auth_token_marker, get_usage, list_announcements and begin_sign_in.
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<SettingsService> settings_;
  std::shared_ptr<PendingSignIns> sign_ins_;
  std::shared_ptr<port::Ports> ports_;
};

}  // namespace tv
