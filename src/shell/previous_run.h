// How the previous run ended, and the record of a fatal error in this one.
// The marker "running" in the configuration folder holds the version from
// the start of a run until its normal quit, so at the next start: absent, a
// normal quit; this version, an end without one; another version, an
// update. New crash reports of the system's crash reporter are logged once
// each. The panic hook (the program's own fatal path, runtime/panic.h) and
// the terminate hook (an exception nobody caught) log the fatal error with
// its thread, a redacted message and its place before the process ends,
// then hand over to the hooks they replaced, so the marker left behind has
// its reason in the log.
//
// Threads: report_previous_run on the start-up sequence's thread, before
// the first thread of ours starts; the hook runs on the failing thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_folders.h"
#include "runtime/panic.h"

namespace tv::app {

// Installs the panic and terminate hooks, logs what the marker tells and
// the crash reports under `profile` (the user's profile folder, when
// known) not reported before, then writes the marker with this version.
// Errors of the files are ignored. The marker "running" lives in the
// configuration folder of `folders`.
void report_previous_run(const AppFolders& folders,
                         const std::optional<std::filesystem::path>& profile);

// Removes the marker from the configuration folder `config_folder`, as a
// normal quit does; errors are ignored.
void clear_running_marker(const std::filesystem::path& config_folder);

// The message as the crash line carries it: quoted stretches ("...", '...',
// `...`) replaced by "…", at most 120 characters.
std::string redact_panic_message(std::string_view message);

// The crash line of a panic: "[crash] panic on thread {thread}: {redacted
// message} at {file}:{line}" ("unknown panic" for a message that is not
// text, "unknown" for an unknown place).
std::string panic_line(const PanicInfo& info, std::string_view thread);

}  // namespace tv::app
