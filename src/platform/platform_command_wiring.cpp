/*
 * Connects six page commands to the functions that do the work. Each command has an argument
 * struct, which gives the names of the page's arguments, and a handler that passes the decoded
 * values on together with the ports. Short desktop questions are registered for the main thread;
 * reading the selection and pasting run as tasks and are handed the main runner too.
 */
#include "platform/platform_command_wiring.h"

#include <nlohmann/json.hpp>

#include "platform/clipboard_paste.h"
#include "platform/system_facts.h"
#include "runtime/required.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
using json::Json;

struct TakeScreenshotArgs {
  TV_COMMAND_ARGS(TakeScreenshotArgs);
};
struct GetActiveAppArgs {
  TV_COMMAND_ARGS(GetActiveAppArgs);
};
struct CheckMicrophonePermissionArgs {
  TV_COMMAND_ARGS(CheckMicrophonePermissionArgs);
};
// The page arrives as text in page.name; the handler turns it into a PermissionPage.
struct OpenPermissionSettingsArgs {
  bridge::PermissionPage page;
  TV_COMMAND_ARGS(OpenPermissionSettingsArgs, TV_ARG(page, "page"));
};
struct GetSelectedTextArgs {
  bridge::AppArg app;
  TV_COMMAND_ARGS(GetSelectedTextArgs, TV_ARG(app, "app"));
};
struct PasteTextArgs {
  bridge::AppArg app;
  std::string text;
  TV_COMMAND_ARGS(PasteTextArgs, TV_ARG(app, "app"), TV_ARG(text, "text"));
};

}  // namespace

PlatformSubsystem::PlatformSubsystem(std::shared_ptr<port::Ports> ports,
                                     std::shared_ptr<MainRunner> main)
    : ports_(std::move(ports)), main_(required(std::move(main), "the main-thread runner")) {}

void PlatformSubsystem::register_commands(bridge::CommandSink& sink) {
  // The handlers capture these shared pointers and not `this`, so they stay usable after the
  // subsystem object is gone. The wiring test relies on that: it registers from a temporary.
  auto ports = ports_;
  auto main = main_;
  sink.add<TakeScreenshotArgs>(
      "take_screenshot_cmd", Runs::Main,
      [ports](const TakeScreenshotArgs&, CallContext&) { return take_screenshot_cmd(*ports); });
  sink.add<GetActiveAppArgs>(
      "get_active_app", Runs::Main,
      [ports](const GetActiveAppArgs&, CallContext&) { return get_active_app(*ports); });
  // The handler's declared return type wraps the plain int in a Result; the function it calls has
  // no error to report.
  sink.add<CheckMicrophonePermissionArgs>(
      "check_microphone_permission", Runs::Main,
      [ports](const CheckMicrophonePermissionArgs&, CallContext&) -> Result<int> {
        return check_microphone_permission(*ports);
      });
  sink.add<OpenPermissionSettingsArgs>(
      "open_permission_settings_cmd", Runs::Main,
      [ports](const OpenPermissionSettingsArgs& a, CallContext&) -> Status {
        // The dispatcher has already refused anything but the
        // known pages.
        auto page = permission_page_from_string(a.page.name);
        // The lookup gives an optional, and this check keeps the dereference below valid if the
        // dispatcher's list of pages and permission_page_from_string ever differ.
        if (!page) return bridge::unknown_value("page", a.page.name);
        open_permission_settings_cmd(*ports, *page);
        return {};
      });
  // Runs as a task, with the main runner passed along for the key presses, which belong to the
  // main thread. paste_text below follows the same pattern.
  sink.add<GetSelectedTextArgs>("get_selected_text_cmd", Runs::Task,
                                [ports, main](const GetSelectedTextArgs&, CallContext&) {
                                  return get_selected_text_cmd(*ports, *main);
                                });
  sink.add<PasteTextArgs>("paste_text", Runs::Task,
                          [ports, main](const PasteTextArgs& a, CallContext&) -> Status {
                            return paste_text(*ports, *main, a.text);
                          });
}

}  // namespace tv
