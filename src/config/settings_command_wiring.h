// Wires the settings commands into the page-command dispatcher. What a
// settings save sets off in the other subsystems is connected by the program.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv::app {
class CommandRegistry;
}

namespace tv {

// get_settings_cmd, save_settings_cmd, get_custom_words, set_custom_words,
// set_auto_paste_cmd and dismiss_extension_tip, over the process's settings
// file.
// Also makes settings arguments read as whole records.
void register_settings_commands(app::CommandRegistry& registry);

// Reads a settings argument as a whole record, so a body never sees a
// partial one.
Status check_settings_argument(const json::Json& value);

}  // namespace tv
