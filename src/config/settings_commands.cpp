/*
 * Answers reads from the service's load(), which falls back to defaults instead of failing, so
 * both getters return a success. Each write hands update() a change that edits the freshly loaded
 * record in place and passes the resulting Status back to the caller, so keys the change leaves
 * alone survive.
 */
#include "config/settings_commands.h"

#include "config/settings_store.h"
#include "runtime/log.h"

namespace tv {
namespace {

const char* on_off(bool v) { return v ? "on" : "off"; }

}  // namespace

Result<Settings> get_settings_cmd(const SettingsService& settings) { return settings.load(); }

Status save_settings_cmd(SettingsService& settings, const Settings& incoming) {
  return settings.update(
      [&](Settings& s) {
        // Copied before the assignments below overwrite the two switches, or the comparison after
        // them could never see a difference.
        const bool cloud_audio_before = s.cloud_audio;
        const bool sync_history_before = s.sync_history;
        s.recording_mode = incoming.recording_mode;
        s.language = incoming.language;
        s.launch_at_login = incoming.launch_at_login;
        s.show_widget = incoming.show_widget;
        s.api_url = incoming.api_url;
        s.hotkey = incoming.hotkey;
        s.agent_mode = incoming.agent_mode;
        s.cloud_audio = incoming.cloud_audio;
        s.sync_history = incoming.sync_history;
        // Both new states are logged even if one switch moved: audio on to off with history left
        // on gives "call audio off, dictation history on".
        if (s.cloud_audio != cloud_audio_before || s.sync_history != sync_history_before)
          append_log_line(std::string("[settings] cloud sync: call audio ") +
                          on_off(s.cloud_audio) + ", dictation history " + on_off(s.sync_history));
      },
      SettingsOrigin::kSettingsPage);
}

Result<std::vector<std::string>> get_custom_words(const SettingsService& settings) {
  return settings.load().custom_words;
}

Status set_custom_words(SettingsService& settings, std::vector<std::string> words) {
  std::size_t kept = 0;
  auto status = settings.update([&](Settings& s) {
    s.custom_words = clean_custom_words(std::move(words));
    kept = s.custom_words.size();
  });
  // A failed save must leave here, or the log would claim words that were not stored.
  if (!status.ok()) return status;
  append_log_line("[settings] custom words saved (" + std::to_string(kept) + ")");
  return {};
}

Status set_auto_paste_cmd(SettingsService& settings, bool on) {
  return settings.update([&](Settings& s) { s.auto_paste = on; });
}

Status dismiss_extension_tip(SettingsService& settings) {
  return settings.update([](Settings& s) { s.extension_tip_dismissed = true; });
}

}  // namespace tv
