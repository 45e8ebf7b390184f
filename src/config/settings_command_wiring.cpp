#include "config/settings_command_wiring.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "app/command_dispatch.h"
#include "config/settings.h"
#include "config/settings_commands.h"
#include "history/history_sync_wake.h"

namespace tv {
namespace {

// The loops and registrations a settings save reaches. The cloud-audio loop
// and the start at sign-in keep the do-nothing hooks until they exist.
class ProgramSettingsHooks final : public SettingsCommandHooks {
 public:
  void wake_history_sync() override { history_sync_wake().notify(); }
};

}  // namespace

void register_settings_commands(app::CommandRegistry& r) {
  using app::Invocation;
  using json::Json;
  using R = Result<Json>;

  set_settings_command_hooks(std::make_shared<ProgramSettingsHooks>());

  r.register_command("get_settings_cmd", [](Invocation&) -> R {
    auto settings = get_settings_cmd();
    if (!settings) return std::move(settings).take_error();
    return settings_to_json(*settings);
  });
  r.register_command("save_settings_cmd", [](Invocation& inv) -> R {
    // An object that is no settings record is an unreadable argument: the
    // store is neither loaded nor written.
    auto incoming = settings_from_json(inv.settings("settings"));
    if (!incoming) return inv.argument_error("settings", incoming.error());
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
