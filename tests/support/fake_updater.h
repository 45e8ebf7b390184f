// Test stand-ins for the updater: signing with Debian's minisign tool (keys
// made with `minisign -G`), and scripted updaters whose checks and
// downloads answer what a test says, without a network.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "update/update_subsystem.h"
#include "update/updater.h"

namespace tv::testing {

// A minisign key pair in a folder of its own (no password).
class MinisignKeyPair {
 public:
  MinisignKeyPair();
  // Base64 text of the public-key file, as the updater is given it.
  std::string public_key_base64() const;
  // Base64 text of the signature file of `file`, made by the minisign tool:
  // prehashed by default, the legacy form with `legacy`.
  std::string sign_base64(const std::filesystem::path& file, bool legacy = false,
                          const std::string& trusted_comment = "release") const;
  std::string sign_bytes_base64(const std::string& bytes, bool legacy = false,
                                const std::string& trusted_comment = "release") const;

 private:
  TempDir dir_;
};

std::string base64_of(const std::string& bytes);
std::string unbase64(const std::string& text);

// Updaters whose checks answer from a script: each check takes the next
// answer (the last repeats; none scripted: no update); each download
// writes `package_bytes` into a package file in `folder`.
class ScriptedUpdaters final : public update::Updaters {
 public:
  explicit ScriptedUpdaters(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<std::unique_ptr<update::Updater>> build(std::vector<http::Header> headers,
                                                 std::stop_token stop = {}) override;

  // The script.
  void answer_checks(std::vector<Result<std::optional<update::AvailableUpdate>>> answers);
  void fail_build(std::string error);
  void fail_downloads(std::string error);

  // What happened.
  std::vector<std::vector<http::Header>> builds() const;
  int checks() const;
  int downloads() const;

  std::string package_bytes = "#!/bin/sh\necho new\n";

 private:
  friend class ScriptedUpdater;
  Result<std::optional<update::AvailableUpdate>> next_check();
  Result<std::shared_ptr<update::Package>> next_download(const update::AvailableUpdate& u);

  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::deque<Result<std::optional<update::AvailableUpdate>>> answers_;
  std::optional<std::string> build_error_, download_error_;
  std::vector<std::vector<http::Header>> builds_;
  int checks_ = 0, downloads_ = 0, packages_ = 0;
};

// An offer of `version` over `running`.
update::AvailableUpdate offered_update(std::string version, std::string running = "2.12.2");

// Update services over scripted updaters that offer nothing, installing
// over `executable` (which nothing replaces unless a test scripts an offer).
std::shared_ptr<update::UpdateServices> scripted_update_services(
    const std::filesystem::path& executable, std::shared_ptr<ScriptedUpdaters>* updaters = nullptr);

}  // namespace tv::testing
