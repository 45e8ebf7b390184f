// The log line that opens every run: the version, the system it runs on,
// what the user allowed, and the settings that shape a dictation.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "platform/system_facts.h"

namespace tv {
class SettingsService;
}

namespace tv::app {

// "[app] launched v2.12.2 on Linux {os} (mic={} accessibility=granted,
// hotkey={}, mode={}, app_mode={})". The hotkey and the app mode as stored;
// the recording mode as "Toggle" or "PushToTalk".
std::string launch_line(const Settings& settings, std::string_view os, MicConsent mic);

// Loads the settings, reads the OS version and asks the sound server about
// the microphone through `ports` (up to about a second), then logs the
// launch line.
void log_launch_line(const SettingsService& settings, port::Ports& ports);

}  // namespace tv::app
