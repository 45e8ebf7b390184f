// Installing a downloaded update, the slot of an update that waits, the
// `updating_from` marker and the update-required flag.
//
// A package is installed by renaming it over the running program's
// executable (it was written, flushed and verified beside it); the program
// then restarts into it. Installs are serialised: a second one while the
// first runs is refused, and so is an update that is not newer than the
// running version or that was installed before without taking (see
// install_record.h). After an install that succeeded the marker file holds
// the version that ran before, for the next start to report, and the
// install record the version put in place.
//
// Threads: every member may be called from any thread; install_update
// blocks while the file is moved and flushed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "update/install_record.h"
#include "update/updater.h"

namespace tv::update {

// An update with its verified package.
struct DownloadedUpdate {
  AvailableUpdate update;
  std::shared_ptr<Package> package;
};

// The one slot of a downloaded update that waits to be installed. Putting
// into a filled slot lets the old one go (its package file is removed).
class PendingUpdate {
 public:
  void put(DownloadedUpdate update);
  std::optional<DownloadedUpdate> take();
  bool empty() const;
  // The waiting update's offered and running versions.
  std::optional<std::pair<std::string, std::string>> versions() const;

 private:
  mutable std::mutex mu_;
  std::optional<DownloadedUpdate> slot_;
};

// Puts a package in place of the program.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  virtual Status install(Package& package) = 0;
};

// The package is made executable and renamed over `executable`, then the
// folder is flushed. Both must be in one folder.
class ExecutableSwap final : public PackageInstaller {
 public:
  explicit ExecutableSwap(std::filesystem::path executable) : executable_(std::move(executable)) {}
  Status install(Package& package) override;

 private:
  std::filesystem::path executable_;
};

// The marker's path in the settings folder.
std::filesystem::path updating_from_path(const std::filesystem::path& config_folder);

class UpdateInstaller {
 public:
  // `record`, when given, keeps what each install put in place and refuses
  // the version that did not take.
  UpdateInstaller(std::shared_ptr<PackageInstaller> installer, std::filesystem::path marker,
                  std::string running_version, std::shared_ptr<const InstallRecord> record = {});

  // Logs "[update] installing v{} ({})", installs, writes the marker and
  // answers true; a failure is logged ("[update] install of v{} failed: {}")
  // and answers false. The update and its package stay the caller's.
  bool install_update(const AvailableUpdate& update, Package& package, std::string_view reason);
  // The package of `update` alone, serialised with the installs above and
  // refused like them, without their log lines or marker (the pages' own
  // install).
  Status install_package(const AvailableUpdate& update, Package& package);

  // Takes the waiting update, if any, and installs it ("on quit").
  void install_update_on_quit();

  PendingUpdate& pending() { return pending_; }

 private:
  std::shared_ptr<PackageInstaller> installer_;
  std::filesystem::path marker_;
  std::string running_version_;
  std::shared_ptr<const InstallRecord> record_;
  std::mutex install_mu_;
  PendingUpdate pending_;
};

// Set by the pages when the service marks an update as mandatory; while it
// is set, dictation refuses to start.
class UpdateRequired {
 public:
  void set(bool required) { flag_.store(required); }
  bool get() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace tv::update
