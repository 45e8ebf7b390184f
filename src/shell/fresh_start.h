// The one-time reset of the first launch of this generation over an older
// one: where an older version left settings or a sign-in but no marker
// "fresh-start-2.0.4", the user is signed out and the settings go back to
// their defaults (launch at login kept), once; the marker then holds the
// version. It runs before anything reads the settings or the sign-in.
//
// A marker that cannot be written is logged; the next launch then finds no
// marker and resets again (with its log line), never silently.
//
// Threads: the start-up sequence's, on the main thread.
#pragma once

#include <string_view>

#include "config/app_folders.h"
#include "port/ports.h"

namespace tv {
class SettingsService;
}

namespace tv::app {

inline constexpr std::string_view kFreshStartMarker = "fresh-start-2.0.4";

// The marker lives in the configuration folder of `folders`; the reset
// goes through `settings`, the sign-out clears the token from the
// credential store of `ports`.
void run_fresh_start_migration(const AppFolders& folders, SettingsService& settings,
                               port::Ports& ports);

}  // namespace tv::app
