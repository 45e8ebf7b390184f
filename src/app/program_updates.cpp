/*
 * Assembles the updater from build constants, the settings folder and the executable path, and
 * chains its page operations ahead of another handler. The settings folder decides where the
 * marker and the install record lie; the executable path decides the package folder and what gets
 * swapped. One record object goes to both the updaters and the installer, so they share its state.
 */
#include "app/program_updates.h"

#include "build_config.h"

namespace tv::app {

std::filesystem::path program_updating_from_path(const AppFolders& folders) {
  auto dir = folders.config_dir();
  // Without a settings folder the base is the identifier's folder under ".", because / binds
  // tighter than ?:.
  return update::updating_from_path(
      dir ? *dir : std::filesystem::path(".") / std::string(build::kAppIdentifier));
}

std::shared_ptr<update::UpdateServices> program_update_services(const AppFolders& folders,
                                                                const std::string& executable) {
  const std::filesystem::path exe =
      executable.empty() ? std::filesystem::path("talvoruna") : std::filesystem::path(executable);
  update::UpdaterConfig config;
  config.endpoint = std::string(build::kUpdateApiBase) +
                    "/api/desktop/update/{{target}}-{{arch}}?current={{current_version}}";
  config.pubkey = std::string(build::kUpdatePublicKey);
  config.current_version = std::string(build::kAppVersion);
  // A bare name has no parent, so an empty `executable` gives "."; "/opt/t/talvoruna" gives
  // "/opt/t".
  config.package_folder = exe.has_parent_path() ? exe.parent_path() : ".";
  config.user_agent = "talvoruna-desktop/" + std::string(build::kAppVersion);
  // Read once, here at start: what the last install put in place.
  auto record = std::make_shared<update::InstallRecord>(
      update::install_record_path(program_updating_from_path(folders).parent_path()),
      std::string(build::kAppVersion));
  config.installed = record;
  auto services = std::make_shared<update::UpdateServices>();
  services->updaters = update::http_updaters(std::move(config));
  services->installer = std::make_shared<update::UpdateInstaller>(
      std::make_shared<update::ExecutableSwap>(exe), program_updating_from_path(folders),
      std::string(build::kAppVersion), record);
  return services;
}

port::OperationHandler with_page_updater(std::shared_ptr<update::PageUpdater> updater,
                                         port::OperationHandler rest) {
  return [updater, rest](const std::string& label, const std::string& op, const std::string& args,
                         port::InvokeReply reply) {
    // `reply` is not moved here: when the updater declines, `rest` or the error below still needs
    // it.
    if (updater && updater->handle(label, op, args, reply)) return;
    if (rest) return rest(label, op, args, std::move(reply));
    reply(err(op + " is not available"));
  };
}

}  // namespace tv::app
