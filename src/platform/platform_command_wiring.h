// The platform subsystem: the operating-system facilities the pages call
// (the screenshot, the application in front, the microphone consent and its
// settings page, and the selection and paste of the agent panel).
#pragma once

#include <memory>

#include "bridge/subsystem.h"
#include "platform/window_queries.h"
#include "port/ports.h"
#include "runtime/main_thread.h"

namespace tv {

class PlatformSubsystem final : public bridge::Subsystem {
 public:
  // The commands reach the desktop through `ports`, and its main thread
  // (the keys) through `main`.
  PlatformSubsystem(std::shared_ptr<port::Ports> ports, std::shared_ptr<MainRunner> main);
  std::string_view name() const override { return "platform"; }
  // take_screenshot_cmd, get_active_app, check_microphone_permission,
  // open_permission_settings_cmd, get_selected_text_cmd and paste_text.
  void register_commands(bridge::CommandSink& sink) override;
  // The call's answer-shortcut switch.
  AnswerKeys& answer_keys() { return answer_keys_; }

 private:
  std::shared_ptr<port::Ports> ports_;
  std::shared_ptr<MainRunner> main_;
  AnswerKeys answer_keys_;
};

}  // namespace tv
