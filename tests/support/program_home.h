// A home for the real program in a test: private runtime, configuration
// and data folders under one temporary folder; settings that point at the
// test's service; this version's fresh-start marker (so no first-launch
// reset); and, for a signed-in run, a sign-in token in the keyring with its
// marker. env() gives the environment the program runs with there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tv::testing {

class ProgramHome {
 public:
  // A signed-in home needs the Secret Service running (start_secret_service).
  explicit ProgramHome(const std::string& api_url, bool signed_in = true);

  const TempDir& dir() const { return dir_; }
  // The program's configuration folder and its log file.
  const std::filesystem::path& config() const { return config_; }
  std::filesystem::path log() const;

  // The program's environment on `display`, with `extra` entries; the
  // sanitizer settings of this run are passed on.
  std::vector<std::string> env(const std::string& display,
                               const std::vector<std::string>& extra = {}) const;

 private:
  TempDir dir_;
  std::filesystem::path config_;
};

// The bare environment of the real program in a test, with no session bus:
// its home and runtime folder under `root` (the settings and data folders
// are the home's defaults), GTK and WebKit kept off the user's session and
// its GPU, this run's sanitizer settings passed on, and `extra` entries.
std::vector<std::string> bare_program_env(const std::filesystem::path& root,
                                          const std::vector<std::string>& extra = {});

}  // namespace tv::testing
