// Page commands over the settings record: get_settings_cmd,
// save_settings_cmd, get_custom_words, set_custom_words, set_auto_paste_cmd
// and dismiss_extension_tip. Each is a plain function over decoded
// arguments; the dispatcher decodes the page's JSON (a Settings record, a
// word list, a boolean) and turns results and failures into answers.
//
// Every change is one load-change-save under the settings writer lock, so
// two writers never undo each other. What saving settings sets off in other
// subsystems (cloud-audio and history-sync wake-ups, launch at login) is
// connected by the program to the service's change signal: save_settings_cmd
// saves with SettingsOrigin::kSettingsPage so it can be told apart.
//
// Threads: get/save settings and the custom words run on task-pool
// workers; set_auto_paste_cmd and dismiss_extension_tip on the main thread.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
#include "runtime/result.h"

namespace tv {

class SettingsService;

Result<Settings> get_settings_cmd(const SettingsService& settings);

// Takes recording_mode, language, launch_at_login, show_widget, api_url,
// hotkey, agent_mode, cloud_audio and sync_history from `incoming` and
// keeps every other key as stored. Logs the cloud-sync line when either
// sync switch changes. Fails with the save message.
Status save_settings_cmd(SettingsService& settings, const Settings& incoming);

Result<std::vector<std::string>> get_custom_words(const SettingsService& settings);
// Stores the cleaned list and logs how many words were kept.
Status set_custom_words(SettingsService& settings, std::vector<std::string> words);
Status set_auto_paste_cmd(SettingsService& settings, bool on);
Status dismiss_extension_tip(SettingsService& settings);

}  // namespace tv
