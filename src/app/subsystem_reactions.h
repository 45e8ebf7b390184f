// What one subsystem's change sets off in another, connected in one place
// so that no subsystem reaches into another: a settings save that turns
// history sync on wakes the history sync.
#pragma once

#include <functional>
#include <memory>

#include "config/app_folders.h"
#include "config/settings_store.h"

namespace tv {
class HistoryService;
}

namespace tv::app {

// What the settings page's save reaches in the other subsystems.
struct SettingsReactions {
  std::function<void()> wake_cloud_audio;
  std::function<void()> wake_history_sync;
  std::function<void(bool)> apply_launch_at_login;
};

// After every successful save of the settings page (not the other
// writers): wakes the cloud-audio loop or the history sync when its switch
// went from off to on, then applies launch at login. Runs on the saving
// thread, outside the writer lock. Reactions left empty are skipped.
[[nodiscard]] SettingsSubscription connect_settings_reactions(SettingsService& settings,
                                                              SettingsReactions reactions);

// The program's reactions: the cloud-audio loop's and the history sync's
// wake signals and the start at sign-in, written into `folders`.
[[nodiscard]] SettingsSubscription connect_subsystem_reactions(
    SettingsService& settings, std::shared_ptr<HistoryService> history, const AppFolders& folders,
    std::function<void()> wake_cloud_audio = {});

}  // namespace tv::app
