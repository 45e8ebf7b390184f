#include "app/subsystem_reactions.h"

#include <memory>

#include "app/launch_at_login.h"
#include "config/settings_commands.h"
#include "history/history_service.h"

namespace tv::app {
namespace {

// The loops and registrations a settings save reaches. The cloud-audio loop
// and the start at sign-in keep the do-nothing hooks until they exist.
class ProgramSettingsHooks final : public SettingsCommandHooks {
 public:
  ProgramSettingsHooks(std::shared_ptr<HistoryService> history, AppFolders folders)
      : history_(std::move(history)), folders_(std::move(folders)) {}
  void wake_history_sync() override { history_->sync_wake().notify(); }
  void apply_launch_at_login(bool on) override { app::apply_launch_at_login(folders_, on); }

 private:
  std::shared_ptr<HistoryService> history_;
  AppFolders folders_;
};

}  // namespace

void connect_subsystem_reactions(std::shared_ptr<HistoryService> history,
                                 const AppFolders& folders) {
  set_settings_command_hooks(std::make_shared<ProgramSettingsHooks>(std::move(history), folders));
}

}  // namespace tv::app
