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
// `desktop`, when not empty, follows after a blank: where each desktop
// facility comes from on a Wayland session (an X11 session has only X11's,
// and its line says nothing more).
std::string launch_line(const Settings& settings, std::string_view os, MicConsent mic,
                        std::string_view desktop = {});

// Loads the settings, reads the OS version and asks the sound server about
// the microphone through `ports` (up to about a second), then logs the
// launch line.
void log_launch_line(const SettingsService& settings, port::Ports& ports,
                     std::string_view desktop = {});

}  // namespace tv::app
