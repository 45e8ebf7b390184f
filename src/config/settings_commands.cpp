#include "config/settings_commands.h"

#include <mutex>

#include "config/settings_store.h"
#include "runtime/log.h"

namespace tv {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<SettingsCommandHooks>& installed_hooks() {
  static std::shared_ptr<SettingsCommandHooks> hooks = std::make_shared<SettingsCommandHooks>();
  return hooks;
}

const char* on_off(bool v) { return v ? "on" : "off"; }

}  // namespace

std::shared_ptr<SettingsCommandHooks> settings_command_hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed_hooks();
}

void set_settings_command_hooks(std::shared_ptr<SettingsCommandHooks> hooks) {
  std::lock_guard lock(hooks_mutex());
  installed_hooks() = hooks ? std::move(hooks) : std::make_shared<SettingsCommandHooks>();
}

Result<Settings> get_settings_cmd() { return load_settings(); }

Status save_settings_cmd(const Settings& incoming) {
  bool cloud_audio_before = false, sync_history_before = false;
  Settings saved;
  auto status = update_settings([&](Settings& s) {
    cloud_audio_before = s.cloud_audio;
    sync_history_before = s.sync_history;
    s.recording_mode = incoming.recording_mode;
    s.language = incoming.language;
    s.launch_at_login = incoming.launch_at_login;
    s.show_widget = incoming.show_widget;
    s.api_url = incoming.api_url;
    s.hotkey = incoming.hotkey;
    s.agent_mode = incoming.agent_mode;
    s.cloud_audio = incoming.cloud_audio;
    s.sync_history = incoming.sync_history;
    if (s.cloud_audio != cloud_audio_before || s.sync_history != sync_history_before)
      append_log_line(std::string("[settings] cloud sync: call audio ") + on_off(s.cloud_audio) +
                      ", dictation history " + on_off(s.sync_history));
    saved = s;
  });
  if (!status.ok()) return status;
  auto hooks = settings_command_hooks();
  if (!cloud_audio_before && saved.cloud_audio) hooks->wake_cloud_audio();
  if (!sync_history_before && saved.sync_history) hooks->wake_history_sync();
  hooks->apply_launch_at_login(saved.launch_at_login);
  return {};
}

Result<std::vector<std::string>> get_custom_words() { return load_settings().custom_words; }

Status set_custom_words(std::vector<std::string> words) {
  std::size_t kept = 0;
  auto status = update_settings([&](Settings& s) {
    s.custom_words = clean_custom_words(std::move(words));
    kept = s.custom_words.size();
  });
  if (!status.ok()) return status;
  append_log_line("[settings] custom words saved (" + std::to_string(kept) + ")");
  return {};
}

Status set_auto_paste_cmd(bool on) {
  return update_settings([&](Settings& s) { s.auto_paste = on; });
}

Status dismiss_extension_tip() {
  return update_settings([](Settings& s) { s.extension_tip_dismissed = true; });
}

}  // namespace tv
