// How the previous run ended, and the record of a fatal error in this one.
// The marker "running" in the configuration folder holds the version from
// the start of a run until its normal quit, so at the next start: absent, a
// normal quit; this version, an end without one; another version, an
// update. The terminate hook logs a fatal error (an exception nobody
// caught) with its thread and a redacted message before the process ends,
// so the marker it leaves behind has its reason in the log.
//
// Threads: report_previous_run on the start-up sequence's thread, before
// the first thread of ours starts; the hook runs on the failing thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_folders.h"

namespace tv::app {

// Installs the terminate hook, logs what the marker tells, then writes the
// marker with this version. Errors of the marker are ignored.
// The marker "running" lives in the configuration folder of `folders`.
void report_previous_run(const AppFolders& folders);

// Removes the marker from the configuration folder `config_folder`, as a
// normal quit does; errors are ignored.
void clear_running_marker(const std::filesystem::path& config_folder);

// The message as the crash line carries it: quoted stretches ("...", '...',
// `...`) replaced by "…", at most 120 characters.
std::string redact_panic_message(std::string_view message);

}  // namespace tv::app
