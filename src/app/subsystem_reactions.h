// What one subsystem's change sets off in another, connected in one place
// so that no subsystem reaches into another: a settings save that turns
// history sync on wakes the history sync.
#pragma once

namespace tv::app {

void connect_subsystem_reactions();

}  // namespace tv::app
