// Wires the operating-system facilities the pages call into the page-command
// dispatcher: the screenshot, the application in front, the microphone
// consent and its settings page, and the selection and paste of the agent
// panel.
#pragma once

namespace tv::app {
class CommandRegistry;
}

namespace tv {

// take_screenshot_cmd, get_active_app, check_microphone_permission,
// open_permission_settings_cmd, get_selected_text_cmd and paste_text.
void register_platform_commands(app::CommandRegistry& registry);

}  // namespace tv
