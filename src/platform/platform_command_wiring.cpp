#include "platform/platform_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "platform/clipboard_paste.h"
#include "platform/system_facts.h"

namespace tv {

void register_platform_commands(app::CommandRegistry& r) {
  using app::Invocation;
  using json::Json;
  using R = Result<Json>;

  r.register_command("take_screenshot_cmd", [](Invocation&) -> R {
    auto shot = take_screenshot_cmd();
    if (!shot) return std::move(shot).take_error();
    return Json(std::move(*shot));
  });
  r.register_command("get_active_app", [](Invocation&) -> R { return Json(*get_active_app()); });
  r.register_command("check_microphone_permission",
                     [](Invocation&) -> R { return Json(check_microphone_permission()); });
  r.register_command("open_permission_settings_cmd", [](Invocation& inv) -> R {
    // The dispatcher has already refused anything but the known pages.
    auto page = permission_page_from_string(inv.page("page"));
    if (!page) return app::unknown_value("page", inv.page("page"));
    open_permission_settings_cmd(*page);
    return Json();
  });
  r.register_command("get_selected_text_cmd", [](Invocation&) -> R {
    auto selected = get_selected_text_cmd();
    if (!selected) return std::move(selected).take_error();
    if (!*selected) return Json();
    return Json(std::move(**selected));
  });
  r.register_command("paste_text", [](Invocation& inv) -> R {
    return app::null_or_error(paste_text(inv.text("text")));
  });
}

}  // namespace tv
