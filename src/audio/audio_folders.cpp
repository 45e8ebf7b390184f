#include "audio/audio_folders.h"

#include <string>

#include "build_config.h"
#include "port/known_folders.h"

namespace tv {

namespace {

std::filesystem::path app_folder() {
  auto roaming = port::known_folders()->roaming_app_data();
  std::filesystem::path base = roaming ? *roaming : std::filesystem::path(".");
  return base / std::string(build::kAppIdentifier);
}

}  // namespace

std::filesystem::path journal_dir() { return app_folder() / "recordings"; }

std::filesystem::path dictation_samples_dir() { return app_folder() / "dictation-samples"; }

}  // namespace tv
