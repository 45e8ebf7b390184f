// The platform subsystem: the operating-system facilities the pages call
// (the screenshot, the application in front, the microphone consent and its
// settings page, and the selection and paste of the agent panel).
#pragma once

#include "bridge/subsystem.h"

namespace tv {

class PlatformSubsystem final : public bridge::Subsystem {
 public:
  std::string_view name() const override { return "platform"; }
  // take_screenshot_cmd, get_active_app, check_microphone_permission,
  // open_permission_settings_cmd, get_selected_text_cmd and paste_text.
  void register_commands(bridge::CommandSink& sink) override;
};

}  // namespace tv
