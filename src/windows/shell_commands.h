// The page commands the shell answers itself: fixed answers of this
// platform, the end of a drag of the floating button, and the onboarding's
// accessibility helpers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "bridge/subsystem.h"
#include "config/app_folders.h"
#include "config/event_payloads.h"
#include "runtime/result.h"

namespace tv::app {

class ExitPath;
struct FloatDrag;

// The shell's own commands as a subsystem: drag_end ends the drag in
// `drag`; the accessibility fix restarts through `exit`.
class ShellSubsystem final : public bridge::Subsystem {
 public:
  // The accessibility marker lives in the configuration folder of `folders`.
  // `hold_key_seen` answers whether the held dictation key reaches the
  // program on this desktop (none: it does).
  ShellSubsystem(std::shared_ptr<FloatDrag> drag, std::shared_ptr<ExitPath> exit,
                 AppFolders folders, std::function<bool()> hold_key_seen = {});
  std::string_view name() const override { return "shell"; }
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<FloatDrag> drag_;
  std::shared_ptr<ExitPath> exit_;
  AppFolders folders_;
  std::function<bool()> hold_key_seen_;
};

// The PlatformInfo answer: the PC forms the pages know, and whether the
// held key can be heard.
PlatformInfo platform_info(bool hold_key_seen = true);

// Logs "[accessibility] onboarding: {}" for the steps the onboarding knows;
// any other text is ignored.
void note_accessibility_step(std::string_view step);
// Logs, leaves the marker "accessibility-fix-pending" in the configuration
// folder of `folders` and restarts the program through `exit`. Does not
// return.
[[noreturn]] void note_accessibility_fix(ExitPath& exit, const AppFolders& folders);
// Removes the marker; true when it existed and is gone now.
bool take_accessibility_fix(const AppFolders& folders);
// Logs "[accessibility] reset and ask again"; answers true.
bool reset_accessibility();

}  // namespace tv::app
