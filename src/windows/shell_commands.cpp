/*
 * Registers the shell's page commands and holds the work behind them. ShellSubsystem gets its
 * collaborators when it is built, and register_commands copies them into the handlers, so these
 * don't refer back to the subsystem. Several commands have nothing to do and simply answer success
 * or true. The accessibility fix spans two runs: note_accessibility_fix leaves a marker file and
 * restarts, and take_accessibility_fix later finds the marker, removes it and reports it once.
 */
#include "windows/shell_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/atomic_file.h"
#include "shell/exit_hook.h"
#include "windows/float_drag.h"

namespace tv::app {

namespace fs = std::filesystem;
using json::Json;

namespace {
// A file name in the config folder. The file is written empty, since its presence is the whole
// message.
constexpr const char* kFixMarker = "accessibility-fix-pending";
// The only steps that note_accessibility_step writes to the log.
constexpr std::array<std::string_view, 5> kOnboardingSteps = {"asked", "stuck", "granted",
                                                              "asked again", "fix declined"};
}  // namespace

PlatformInfo platform_info(bool hold_key_seen) {
  PlatformInfo info;
  info.hold_key_seen = hold_key_seen;
  return info;
}

// The text must match a known step exactly; "Asked" with a capital, for example, is dropped
// without a word.
void note_accessibility_step(std::string_view step) {
  for (auto known : kOnboardingSteps) {
    if (step == known) {
      append_log_line("[accessibility] onboarding: " + std::string(step));
      return;
    }
  }
}

void note_accessibility_fix(ExitPath& exit, const AppFolders& folders) {
  append_log_line("[accessibility] fix it for me: reset, then restart");
  // The marker is written before the restart because only the next run reads it. A missing folder
  // or failed write doesn't stop the restart; the next run then just reports no fix.
  if (auto dir = folders.config_dir()) {
    std::error_code ec;
    // The error code keeps this from throwing on a file system error. It isn't checked, because a
    // folder that couldn't be made shows up as a failed write just below.
    fs::create_directories(*dir, ec);
    auto st = write_file_atomically(*dir / kFixMarker, "");
    if (!st) append_log_line("[accessibility] could not note the fix: " + st.error());
  }
  exit.restart();
}

bool take_accessibility_fix(const AppFolders& folders) {
  auto dir = folders.config_dir();
  if (!dir) return false;
  std::error_code ec;
  // remove() returns false without an error when there was no file, so this one call both tests
  // for the marker and uses it up. A second call returns false, and so does a marker that can't be
  // deleted.
  if (!fs::remove(*dir / kFixMarker, ec) || ec) return false;
  append_log_line("[accessibility] after the fix: granted");
  return true;
}

bool reset_accessibility() {
  append_log_line("[accessibility] reset and ask again");
  return true;
}

namespace {

using bridge::AppArg;
using bridge::CallContext;
using bridge::Runs;

// Each command has its own argument struct, in which TV_ARG ties a field to its argument name.
// Commands without arguments still need a struct, since sink.add takes it as the type parameter.
struct AppLogArgs {
  std::string message;
  TV_COMMAND_ARGS(AppLogArgs, TV_ARG(message, "message"));
};
struct PlatformInfoArgs {
  TV_COMMAND_ARGS(PlatformInfoArgs);
};
struct CheckAccessibilityArgs {
  TV_COMMAND_ARGS(CheckAccessibilityArgs);
};
struct RequestAccessibilityArgs {
  TV_COMMAND_ARGS(RequestAccessibilityArgs);
};
// `app` is declared as an argument, but the handler doesn't read it.
struct CancelFilePickerArgs {
  AppArg app;
  TV_COMMAND_ARGS(CancelFilePickerArgs, TV_ARG(app, "app"));
};
struct CancelFixSpeakersArgs {
  TV_COMMAND_ARGS(CancelFixSpeakersArgs);
};
struct RequestSystemAudioArgs {
  TV_COMMAND_ARGS(RequestSystemAudioArgs);
};
struct DragEndArgs {
  TV_COMMAND_ARGS(DragEndArgs);
};
struct LogAccessibilityStepArgs {
  std::string step;
  TV_COMMAND_ARGS(LogAccessibilityStepArgs, TV_ARG(step, "step"));
};
struct FixAccessibilityArgs {
  AppArg app;
  TV_COMMAND_ARGS(FixAccessibilityArgs, TV_ARG(app, "app"));
};
struct TakeAccessibilityFixArgs {
  TV_COMMAND_ARGS(TakeAccessibilityFixArgs);
};
struct ResetAccessibilityArgs {
  AppArg app;
  TV_COMMAND_ARGS(ResetAccessibilityArgs, TV_ARG(app, "app"));
};

}  // namespace

ShellSubsystem::ShellSubsystem(std::shared_ptr<FloatDrag> drag, std::shared_ptr<ExitPath> exit,
                               AppFolders folders, std::function<bool()> hold_key_seen)
    : drag_(std::move(drag)),
      exit_(std::move(exit)),
      folders_(std::move(folders)),
      hold_key_seen_(std::move(hold_key_seen)) {}

// The handlers hold copies, two of them shared pointers, so the drag state and exit path stay
// alive as long as the handlers do.
void ShellSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<AppLogArgs>("app_log_cmd", Runs::Main, [](const AppLogArgs& a, CallContext&) -> Status {
    app_log_cmd(a.message);
    return {};
  });
  sink.add<PlatformInfoArgs>(
      "platform_info", Runs::Main,
      [seen = hold_key_seen_](const PlatformInfoArgs&, CallContext&) -> Result<PlatformInfo> {
        // Without a query the key counts as seen; otherwise it is asked again on every call, so
        // the answer can change during a run.
        return platform_info(!seen || seen());
      });
  sink.add<CheckAccessibilityArgs>(
      "check_accessibility_permission", Runs::Main,
      [](const CheckAccessibilityArgs&, CallContext&) -> Result<bool> { return true; });
  sink.add<RequestAccessibilityArgs>(
      "request_accessibility_permission", Runs::Main,
      [](const RequestAccessibilityArgs&, CallContext&) -> Result<bool> { return true; });
  // An open file dialog stays open.
  sink.add<CancelFilePickerArgs>(
      "cancel_file_picker_cmd", Runs::Main,
      [](const CancelFilePickerArgs&, CallContext&) -> Status { return {}; });
  sink.add<CancelFixSpeakersArgs>(
      "cancel_fix_speakers", Runs::Main,
      [](const CancelFixSpeakersArgs&, CallContext&) -> Status { return {}; });
  // Capturing the system audio needs no permission here: the request grants.
  sink.add<RequestSystemAudioArgs>(
      "request_system_audio_permission", Runs::Task,
      [](const RequestSystemAudioArgs&, CallContext&) -> Result<bool> { return true; });
  sink.add<DragEndArgs>("drag_end", Runs::Main,
                        [drag = drag_](const DragEndArgs&, CallContext&) -> Status {
                          // Lowers the dragging flag and drops the leftover pixel fraction, so the
                          // next drag starts from zero.
                          drag->end();
                          return {};
                        });
  sink.add<LogAccessibilityStepArgs>("log_accessibility_step", Runs::Main,
                                     [](const LogAccessibilityStepArgs& a, CallContext&) -> Status {
                                       // An unknown step isn't logged, but the page still gets
                                       // success.
                                       note_accessibility_step(a.step);
                                       return {};
                                     });
  sink.add<FixAccessibilityArgs>(
      "fix_accessibility_and_restart", Runs::Main,
      [exit = exit_, folders = folders_](const FixAccessibilityArgs&, CallContext&)
          -> Result<bridge::NoReply> { note_accessibility_fix(*exit, folders); });
  sink.add<TakeAccessibilityFixArgs>(
      "take_accessibility_fix_pending", Runs::Main,
      [folders = folders_](const TakeAccessibilityFixArgs&, CallContext&) -> Result<bool> {
        // True at most once per marker, so a page that asks again is told false.
        return take_accessibility_fix(folders);
      });
  sink.add<ResetAccessibilityArgs>("reset_accessibility_cmd", Runs::Main,
                                   [](const ResetAccessibilityArgs&, CallContext&) -> Result<bool> {
                                     return reset_accessibility();
                                   });
}

}  // namespace tv::app
