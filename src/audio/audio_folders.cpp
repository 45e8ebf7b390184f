/*
 * Joins fixed subfolder names onto the application folder, which is asked for on each call.
 */
#include "audio/audio_folders.h"

namespace tv {

std::filesystem::path journal_dir(const AppFolders& folders) {
  return folders.app_folder() / "recordings";
}

std::filesystem::path dictation_samples_dir(const AppFolders& folders) {
  return folders.app_folder() / "dictation-samples";
}

}  // namespace tv
