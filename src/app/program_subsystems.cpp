#include "app/program_subsystems.h"

#include "account/account_command_wiring.h"
#include "app/shell_commands.h"
#include "config/settings_command_wiring.h"
#include "history/history_command_wiring.h"
#include "platform/platform_command_wiring.h"

namespace tv::app {

SubsystemList make_program_subsystems() {
  SubsystemList list;
  list.push_back(std::make_unique<SettingsSubsystem>());
  list.push_back(std::make_unique<AccountSubsystem>());
  list.push_back(std::make_unique<PlatformSubsystem>());
  list.push_back(std::make_unique<HistorySubsystem>());
  list.push_back(std::make_unique<ShellSubsystem>());
  return list;
}

void SubsystemSet::register_all(bridge::CommandSink& sink) {
  for (auto& s : subsystems_) s->register_commands(sink);
}

void SubsystemSet::start_all() {
  while (started_ < subsystems_.size()) {
    subsystems_[started_]->start();
    ++started_;
  }
}

void SubsystemSet::stop_all() {
  while (started_ > 0) {
    --started_;
    subsystems_[started_]->stop();
  }
}

}  // namespace tv::app
