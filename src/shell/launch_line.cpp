#include "shell/launch_line.h"

#include "build_config.h"
#include "config/settings_store.h"
#include "platform/app_log.h"

namespace tv::app {

std::string launch_line(const Settings& settings, std::string_view os, MicConsent mic,
                        std::string_view desktop) {
  // The true system: pages see the PC forms, the log says what runs.
  std::string line = "[app] launched v";
  line += build::kAppVersion;
  line += " on Linux ";
  line += os;
  line += " (mic=";
  line += mic_consent_log_name(mic);
  // Simulated keys need no permission on X11.
  line += " accessibility=granted, hotkey=";
  line += settings.hotkey;
  line += ", mode=";
  line += log_name(settings.recording_mode);
  line += ", app_mode=";
  line += settings.app_mode;
  line += ")";
  if (!desktop.empty()) {
    line += " desktop=";
    line += desktop;
  }
  return line;
}

void log_launch_line(const SettingsService& settings, port::Ports& ports,
                     std::string_view desktop) {
  append_log_line(launch_line(settings.load(), os_version(), microphone_consent(ports), desktop));
}

}  // namespace tv::app
