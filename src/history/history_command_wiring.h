// Wires the history commands into the page-command dispatcher.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv {

// get_history_cmd, search_history_cmd, delete_history_entry_cmd,
// clear_history_cmd and sync_history_now, over the process's history.
void register_history_commands(app::CommandRegistry& registry);

}  // namespace tv
