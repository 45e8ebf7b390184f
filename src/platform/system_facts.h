// Small facts about the system: whether the microphone may be used, opening
// the desktop's settings for it, the OS version text of the launch line and
// the diagnostics, and whether an executable is a development build.
//
// Any thread may call these; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "port/ports.h"

namespace tv {

// Sent to the pages as its number.
enum class MicConsent { NotAsked = 0, Restricted = 1, Denied = 2, Granted = 3 };

// "not-asked", "RESTRICTED", "DENIED", "granted".
const char* mic_consent_log_name(MicConsent c);

// This system has no privacy switch for the microphone, so the sound
// server's default input stands in: muted is Denied; anything else,
// including no sound server or no input, is Granted (only Denied and Granted
// are ever given). Blocks for at most about a second.
MicConsent microphone_consent(port::Ports& ports);
// The page command: the number of microphone_consent. Never fails.
int check_microphone_permission(port::Ports& ports);

enum class PermissionPage { Microphone = 0, Accessibility = 1, SystemAudio = 2 };

// "microphone", "accessibility", "systemAudio"; nothing for anything else
// (the dispatcher refuses the argument `page` then).
std::optional<PermissionPage> permission_page_from_string(std::string_view s);

// Opens the desktop's sound settings for the microphone and the system-audio
// pages; the accessibility page has nothing to open here (simulated keys need
// no permission on X11). Started without a shell and never waited for; a
// failed start is ignored.
void open_privacy_settings(port::Ports& ports, PermissionPage page);
// The page command; answers null.
void open_permission_settings_cmd(port::Ports& ports, PermissionPage page);

// PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)"), else NAME and
// VERSION_ID, else "unknown".
std::string os_version();
// The same, from the text of an os-release file.
std::string os_version_from_os_release(std::string_view text);
// The os-release files, in the order the system looks at them.
inline const std::filesystem::path kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

// True for an executable inside a build tree: a "target" folder's debug,
// release or x86_64-pc-windows-msvc folder, or this project's CMake build
// folders (build/<preset>/src/).
bool is_dev_build(const std::string& executable_path);

}  // namespace tv
