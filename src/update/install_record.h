// The record of the last update installed: a file beside the `updating_from`
// marker ("update_installed", the installed version, no line end), written
// after each install that succeeded and read once when the program starts.
//
// A start that runs the recorded version lets the record go: the update
// took. A start that runs another version (a package signed for a version
// it does not run as) keeps it, and that version is refused from then on:
// no check offers it, no install puts it in place, so a restart never
// downloads and installs the same update again in a loop. The next install
// of another version replaces the record.
//
// Threads: refused() may be called from any thread; installed() from the
// installer, which serialises its installs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::update {

class InstallRecord {
 public:
  // Reads the record at `path` for a program running `running_version`, and
  // logs a version it refuses.
  InstallRecord(std::filesystem::path path, std::string running_version);

  // The version installed before that did not take; nothing when none.
  const std::optional<std::string>& refused() const { return refused_; }
  bool refuses(std::string_view version) const { return refused_ && *refused_ == version; }

  // Notes a successful install of `version` (a failed write is ignored).
  void installed(std::string_view version) const;

 private:
  const std::filesystem::path path_;
  const std::string running_version_;
  std::optional<std::string> refused_;
};

// The record's path in the settings folder.
std::filesystem::path install_record_path(const std::filesystem::path& config_folder);

}  // namespace tv::update
