// The program's updater, built once per run: the updaters over the build's
// endpoint and key, the installer that swaps the running executable, the
// pages' updater operations and the checks' wiring to the rest.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/app_folders.h"
#include "port/page_bridge_core.h"
#include "update/page_updater.h"
#include "update/update_checks.h"
#include "update/update_subsystem.h"

namespace tv {
class TaskPool;
}

namespace tv::app {

// The endpoint and key of the build, downloads beside `executable`, the
// marker in the settings folder.
std::shared_ptr<update::UpdateServices> program_update_services(const AppFolders& folders,
                                                                const std::string& executable);

// The pages' three updater operations first, then `rest`.
port::OperationHandler with_page_updater(std::shared_ptr<update::PageUpdater> updater,
                                         port::OperationHandler rest);

// The `updating_from` marker of the settings folder ("." when there is none).
std::filesystem::path program_updating_from_path(const AppFolders& folders);

}  // namespace tv::app
