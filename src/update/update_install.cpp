/*
 * Puts a downloaded package in place of the program and keeps the one that waits. install_update
 * adds the log lines and the marker around install_package, which does the refusing, the swap and
 * the recording under one lock. The quit takes the waiting update from the slot and goes the same
 * way.
 */
#include "update/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "update/version_rules.h"

namespace tv::update {

void PendingUpdate::put(DownloadedUpdate update) {
  // Declared outside the locked block, so a replaced package is let go, and its file removed,
  // after the mutex is released.
  std::optional<DownloadedUpdate> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(slot_);
    slot_ = std::move(update);
  }
}

std::optional<DownloadedUpdate> PendingUpdate::take() {
  std::lock_guard lock(mu_);
  std::optional<DownloadedUpdate> out = std::move(slot_);
  // A moved-from optional still counts as filled, so without this reset empty() would go on
  // answering false.
  slot_.reset();
  return out;
}

bool PendingUpdate::empty() const {
  std::lock_guard lock(mu_);
  return !slot_;
}

std::optional<std::pair<std::string, std::string>> PendingUpdate::versions() const {
  std::lock_guard lock(mu_);
  if (!slot_) return std::nullopt;
  return std::make_pair(slot_->update.version, slot_->update.current_version);
}

Status ExecutableSwap::install(Package& package) {
  // A rename replaces the file in one step only within a file system, which sharing a folder
  // provides for.
  if (package.path().parent_path() != executable_.parent_path())
    return err("the package is not beside the program");
  if (::chmod(package.path().c_str(), 0755) != 0)
    return err("can't make the package executable: " + std::string(std::strerror(errno)));
  if (::rename(package.path().c_str(), executable_.c_str()) != 0)
    return err("can't replace " + executable_.filename().string() + ": " + std::strerror(errno));
  package.mark_installed();
  // Flushes the folder entry changed by the rename.
  fsync_folder(executable_.parent_path());
  return {};
}

std::filesystem::path updating_from_path(const std::filesystem::path& config_folder) {
  return config_folder / "updating_from";
}

UpdateInstaller::UpdateInstaller(std::shared_ptr<PackageInstaller> installer,
                                 std::filesystem::path marker, std::string running_version,
                                 std::shared_ptr<const InstallRecord> record)
    : installer_(std::move(installer)),
      marker_(std::move(marker)),
      running_version_(std::move(running_version)),
      record_(std::move(record)) {}

Status UpdateInstaller::install_package(const AvailableUpdate& update, Package& package) {
  // Tries the lock instead of waiting: a caller that comes second gets an error at once.
  std::unique_lock lock(install_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return err("another update is being installed");
  if (!is_newer_version(update.version, running_version_))
    return err("v" + update.version + " is not newer than the running v" + running_version_);
  if (record_ && record_->refuses(update.version))
    return err("installing it before left v" + running_version_ + " running");
  if (Status s = installer_->install(package); !s) return s;
  // Recorded only after the swap succeeded, so a failed install does not make this version refused
  // later.
  if (record_) record_->installed(update.version);
  return {};
}

bool UpdateInstaller::install_update(const AvailableUpdate& update, Package& package,
                                     std::string_view reason) {
  append_log_line("[update] installing v" + update.version + " (" + std::string(reason) + ")");
  if (Status s = install_package(update, package); !s) {
    append_log_line("[update] install of v" + update.version + " failed: " + s.error());
    return false;
  }
  (void)write_file_atomically(marker_, running_version_);
  // The program is already replaced, so a marker that could not be written does not turn the
  // result into a failure.
  return true;
}

void UpdateInstaller::install_update_on_quit() {
  // Taking the update keeps its package alive in `waiting` until the install is over.
  auto waiting = pending_.take();
  if (!waiting) return;
  (void)install_update(waiting->update, *waiting->package, "on quit");
}

}  // namespace tv::update
