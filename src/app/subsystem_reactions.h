// What one subsystem's change sets off in another, connected in one place
// so that no subsystem reaches into another: a settings save that turns
// history sync on wakes the history sync.
#pragma once

#include <memory>

#include "config/app_folders.h"

namespace tv {
class HistoryService;
}

namespace tv::app {

// The start at sign-in is written into `folders`.
void connect_subsystem_reactions(std::shared_ptr<HistoryService> history,
                                 const AppFolders& folders);

}  // namespace tv::app
