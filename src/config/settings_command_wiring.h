// Wires the settings commands into the page-command dispatcher and connects
// what a settings save sets off in the other subsystems.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv {

// get_settings_cmd, save_settings_cmd, get_custom_words, set_custom_words,
// set_auto_paste_cmd and dismiss_extension_tip, over the process's settings
// file. Also installs the program's settings hooks: a save that turns
// history sync on wakes the history sync loop.
void register_settings_commands(app::CommandRegistry& registry);

}  // namespace tv
