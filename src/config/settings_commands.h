// Page commands over the settings record: get_settings_cmd,
// save_settings_cmd, get_custom_words, set_custom_words, set_auto_paste_cmd
// and dismiss_extension_tip. Each is a plain function over decoded
// arguments; the dispatcher decodes the page's JSON (a Settings record, a
// word list, a boolean) and turns results and failures into answers.
//
// Every change is one load-change-save under the settings writer lock, so
// two writers never undo each other. What saving settings sets off in other
// subsystems (cloud-audio and history-sync wake-ups, launch at login) goes
// through SettingsCommandHooks, which do nothing until the shell installs
// its own; hooks run after the save, outside the writer lock.
//
// Threads: get/save settings and the custom words run on task-pool
// workers; set_auto_paste_cmd and dismiss_extension_tip on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "runtime/result.h"

namespace tv {

class SettingsCommandHooks {
 public:
  virtual ~SettingsCommandHooks() = default;
  // Notifies the cloud-audio loop's wake signal.
  virtual void wake_cloud_audio() {}
  // Notifies the history sync loop's wake signal.
  virtual void wake_history_sync() {}
  // Registers or removes the start at sign-in.
  virtual void apply_launch_at_login(bool /*enabled*/) {}
};

// The hooks in force (the do-nothing ones until others are installed).
std::shared_ptr<SettingsCommandHooks> settings_command_hooks();
void set_settings_command_hooks(std::shared_ptr<SettingsCommandHooks> hooks);

Result<Settings> get_settings_cmd();

// Takes recording_mode, language, launch_at_login, show_widget, api_url,
// hotkey, agent_mode, cloud_audio and sync_history from `incoming` and
// keeps every other key as stored. Logs the cloud-sync line when either
// sync switch changes; wakes a loop whose switch went from off to on;
// applies launch at login after every successful save. Fails with the save
// message.
Status save_settings_cmd(const Settings& incoming);

Result<std::vector<std::string>> get_custom_words();
// Stores the cleaned list and logs how many words were kept.
Status set_custom_words(std::vector<std::string> words);
Status set_auto_paste_cmd(bool on);
Status dismiss_extension_tip();

}  // namespace tv
