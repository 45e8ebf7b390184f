/*
 * Turns a saved settings change into calls on other subsystems, through one subscription that
 * compares the values before and after the save.
 */
#include "app/subsystem_reactions.h"

#include <memory>

#include "history/history_service.h"
#include "shell/launch_at_login.h"

namespace tv::app {

SettingsSubscription connect_settings_reactions(SettingsService& settings,
                                                SettingsReactions reactions) {
  return settings.subscribe([r = std::move(reactions)](const SettingsChange& change) {
    if (change.origin != SettingsOrigin::kSettingsPage) return;
    if (!change.before.cloud_audio && change.after.cloud_audio && r.wake_cloud_audio)
      r.wake_cloud_audio();
    if (!change.before.sync_history && change.after.sync_history && r.wake_history_sync)
      r.wake_history_sync();
    // There is no comparison here: the value is applied on every settings-page save, even when it
    // did not change.
    if (r.apply_launch_at_login) r.apply_launch_at_login(change.after.launch_at_login);
  });
}

SettingsSubscription connect_subsystem_reactions(SettingsService& settings,
                                                 std::shared_ptr<HistoryService> history,
                                                 const AppFolders& folders,
                                                 std::function<void()> wake_cloud_audio) {
  SettingsReactions reactions;
  reactions.wake_cloud_audio = std::move(wake_cloud_audio);
  // The lambda shares ownership, so the service lives at least as long as this callback; `history`
  // must not be null when sync is turned on.
  reactions.wake_history_sync = [history = std::move(history)] { history->sync_wake().notify(); };
  // `folders` is copied, since the callback outlives this call and the caller's object may not.
  reactions.apply_launch_at_login = [folders](bool on) { app::apply_launch_at_login(folders, on); };
  return connect_settings_reactions(settings, std::move(reactions));
}

}  // namespace tv::app
