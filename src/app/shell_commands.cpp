/*
 * Answers the pages' shell commands: the registration at the end ties each command name to a small
 * handler, which calls a function or replies with a fixed value. The permission commands answer
 * yes, in line with platform_info(), which reports that neither permission is needed. The
 * accessibility fix spans two runs: one leaves a marker file in the settings folder and restarts,
 * and a later one takes the marker away and reports it once.
 */
#include "app/shell_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/exit_hook.h"
#include "app/float_drag.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/atomic_file.h"

namespace tv::app {

namespace fs = std::filesystem;
using json::Json;

namespace {
constexpr const char* kFixMarker = "accessibility-fix-pending";
constexpr std::array<std::string_view, 5> kOnboardingSteps = {"asked", "stuck", "granted",
                                                              "asked again", "fix declined"};
}  // namespace

Json platform_info() {
  // The pages know the PC and Mac variants; the keys are the PC's (Win = Super).
  Json info = Json::object();
  info["os"] = "windows";
  info["hotkeyLabel"] = "Ctrl+Win";
  info["needsAccessibility"] = false;
  info["needsSystemAudioPermission"] = false;
  info["agentMode"] = true;
  return info;
}

void note_accessibility_step(std::string_view step) {
  // Only an exact match is logged, so "granted" gives a line and "Granted" is dropped without an
  // error.
  for (auto known : kOnboardingSteps) {
    if (step == known) {
      append_log_line("[accessibility] onboarding: " + std::string(step));
      return;
    }
  }
}

void note_accessibility_fix() {
  append_log_line("[accessibility] fix it for me: reset, then restart");
  if (auto dir = config_dir()) {
    // The folder's error is not looked at: if the folder is still missing, the write below fails
    // and is logged, and the restart goes ahead anyway.
    std::error_code ec;
    fs::create_directories(*dir, ec);
    // Written before the restart, as the next run only knows of the fix through this file; its
    // presence counts, not its content.
    auto st = write_file_atomically(*dir / kFixMarker, "");
    if (!st) append_log_line("[accessibility] could not note the fix: " + st.error());
  }
  restart_program();
}

bool take_accessibility_fix() {
  auto dir = config_dir();
  if (!dir) return false;
  std::error_code ec;
  // remove() gives false without an error when the file is absent, so the first call after a fix
  // returns true and the next one false.
  if (!fs::remove(*dir / kFixMarker, ec) || ec) return false;
  append_log_line("[accessibility] after the fix: granted");
  return true;
}

bool reset_accessibility() {
  append_log_line("[accessibility] reset and ask again");
  return true;
}

void register_shell_commands(CommandRegistry& r) {
  using R = Result<Json>;
  r.register_command("app_log_cmd", [](Invocation& inv) -> R {
    app_log_cmd(inv.text("message"));
    return Json();
  });
  r.register_command("platform_info", [](Invocation&) -> R { return platform_info(); });
  r.register_command("check_accessibility_permission", [](Invocation&) -> R { return Json(true); });
  r.register_command("request_accessibility_permission",
                     [](Invocation&) -> R { return Json(true); });
  // An open file dialog stays open.
  r.register_command("cancel_file_picker_cmd", [](Invocation&) -> R { return Json(); });
  r.register_command("cancel_fix_speakers", [](Invocation&) -> R { return Json(); });
  // Capturing the system audio needs no permission here: the request grants.
  r.register_command("request_system_audio_permission",
                     [](Invocation&) -> R { return Json(true); });
  r.register_command("drag_end", [](Invocation&) -> R {
    drag_end();
    return Json();
  });
  r.register_command("log_accessibility_step", [](Invocation& inv) -> R {
    note_accessibility_step(inv.text("step"));
    return Json();
  });
  r.register_command("fix_accessibility_and_restart",
                     [](Invocation&) -> R { note_accessibility_fix(); });
  r.register_command("take_accessibility_fix_pending",
                     [](Invocation&) -> R { return Json(take_accessibility_fix()); });
  r.register_command("reset_accessibility_cmd",
                     [](Invocation&) -> R { return Json(reset_accessibility()); });
}

}  // namespace tv::app
