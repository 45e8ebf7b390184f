// Where the audio files live: under the per-user roaming folder, in the
// application's own folder. When the system names no roaming folder, only
// that base is replaced by the current folder: the files still go into
// "./com.talvoruna.desktop/...", never straight into the current folder, so
// pruning and listing never meet unrelated files.
#pragma once

#include <filesystem>

#include "config/app_folders.h"

namespace tv {

// "<roaming>/com.talvoruna.desktop/recordings": journals and call recordings.
std::filesystem::path journal_dir(const AppFolders& folders);

// "<roaming>/com.talvoruna.desktop/dictation-samples".
std::filesystem::path dictation_samples_dir(const AppFolders& folders);

}  // namespace tv
