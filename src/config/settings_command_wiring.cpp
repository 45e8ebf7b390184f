#include "config/settings_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "config/settings.h"
#include "config/settings_commands.h"

namespace tv {

Status check_settings_argument(const json::Json& value) {
  auto record = settings_from_json(value);
  if (!record) return std::move(record).take_error();
  return {};
}

void register_settings_commands(app::CommandRegistry& r) {
  using app::Invocation;
  using json::Json;
  using R = Result<Json>;

  r.set_settings_check(check_settings_argument);

  r.register_command("get_settings_cmd", [](Invocation&) -> R {
    auto settings = get_settings_cmd();
    if (!settings) return std::move(settings).take_error();
    return settings_to_json(*settings);
  });
  r.register_command("save_settings_cmd", [](Invocation& inv) -> R {
    // An object that is no settings record is an unreadable argument: the
    // store is neither loaded nor written.
    auto incoming = settings_from_json(inv.settings("settings"));
    if (!incoming) {
      return inv.argument_error("settings", "not a settings record: " + incoming.error());
    }
    return app::null_or_error(save_settings_cmd(*incoming));
  });
  r.register_command("get_custom_words", [](Invocation&) -> R {
    auto words = get_custom_words();
    if (!words) return std::move(words).take_error();
    return Json(*words);
  });
  r.register_command("set_custom_words", [](Invocation& inv) -> R {
    return app::null_or_error(set_custom_words(inv.texts("words")));
  });
  r.register_command("set_auto_paste_cmd", [](Invocation& inv) -> R {
    return app::null_or_error(set_auto_paste_cmd(inv.flag("on")));
  });
  r.register_command("dismiss_extension_tip",
                     [](Invocation&) -> R { return app::null_or_error(dismiss_extension_tip()); });
}

}  // namespace tv
