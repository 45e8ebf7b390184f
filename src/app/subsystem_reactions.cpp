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
  explicit ProgramSettingsHooks(std::shared_ptr<HistoryService> history)
      : history_(std::move(history)) {}
  void wake_history_sync() override { history_->sync_wake().notify(); }
  void apply_launch_at_login(bool on) override { app::apply_launch_at_login(on); }

 private:
  std::shared_ptr<HistoryService> history_;
};

}  // namespace

void connect_subsystem_reactions(std::shared_ptr<HistoryService> history) {
  set_settings_command_hooks(std::make_shared<ProgramSettingsHooks>(std::move(history)));
}

}  // namespace tv::app
