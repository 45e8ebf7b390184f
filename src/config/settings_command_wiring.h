// The settings subsystem: the settings commands of the pages, over the
// program's settings service. What a settings save sets off in the other
// subsystems is connected by the program.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "bridge/subsystem.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

class SettingsService;

class SettingsSubsystem final : public bridge::Subsystem {
 public:
  explicit SettingsSubsystem(std::shared_ptr<SettingsService> settings)
      : settings_(std::move(settings)) {}
  std::string_view name() const override { return "settings"; }
  // get_settings_cmd, save_settings_cmd, get_custom_words,
  // set_custom_words, set_auto_paste_cmd and dismiss_extension_tip; also
  // makes settings arguments read as whole records.
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<SettingsService> settings_;
};

// Reads a settings argument as a whole record, so a body never sees a
// partial one.
Status check_settings_argument(const json::Json& value);

}  // namespace tv
