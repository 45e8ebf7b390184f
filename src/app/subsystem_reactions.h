// What one subsystem's change sets off in another, connected in one place
// so that no subsystem reaches into another: a settings save that turns
// history sync on wakes the history sync.
#pragma once

#include <memory>

namespace tv {
class HistoryService;
}

namespace tv::app {

void connect_subsystem_reactions(std::shared_ptr<HistoryService> history);

}  // namespace tv::app
