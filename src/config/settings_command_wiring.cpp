#include "config/settings_command_wiring.h"

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "config/settings_commands.h"
#include "config/settings_store.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
using json::Json;
using R = Result<Json>;

struct GetSettingsArgs {
  TV_COMMAND_ARGS(GetSettingsArgs, "Record<string, unknown>");
};
struct SaveSettingsArgs {
  bridge::SettingsJson settings;
  TV_COMMAND_ARGS(SaveSettingsArgs, "null", TV_ARG(settings, "settings"));
};
struct GetCustomWordsArgs {
  TV_COMMAND_ARGS(GetCustomWordsArgs, "string[]");
};
struct SetCustomWordsArgs {
  std::vector<std::string> words;
  TV_COMMAND_ARGS(SetCustomWordsArgs, "null", TV_ARG(words, "words"));
};
struct SetAutoPasteArgs {
  bool on = false;
  TV_COMMAND_ARGS(SetAutoPasteArgs, "null", TV_ARG(on, "on"));
};
struct DismissExtensionTipArgs {
  TV_COMMAND_ARGS(DismissExtensionTipArgs, "null");
};

}  // namespace

Status check_settings_argument(const json::Json& value) {
  auto record = settings_from_json(value);
  if (!record) return std::move(record).take_error();
  return {};
}

void SettingsSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.set_settings_check(check_settings_argument);
  // The commands may outlive this object in the registry: they share the
  // service.
  auto settings = settings_;

  sink.add<GetSettingsArgs>("get_settings_cmd", Runs::Task,
                            [settings](const GetSettingsArgs&, CallContext&) -> R {
                              auto record = get_settings_cmd(*settings);
                              if (!record) return std::move(record).take_error();
                              return settings_to_json(*record);
                            });
  sink.add<SaveSettingsArgs>(
      "save_settings_cmd", Runs::Task, [settings](const SaveSettingsArgs& a, CallContext& c) -> R {
        // An object that is no settings record is an unreadable argument: the
        // store is neither loaded nor written.
        auto incoming = settings_from_json(*a.settings);
        if (!incoming) {
          return c.argument_error("settings", "not a settings record: " + incoming.error());
        }
        return bridge::null_or_error(save_settings_cmd(*settings, *incoming));
      });
  sink.add<GetCustomWordsArgs>("get_custom_words", Runs::Task,
                               [settings](const GetCustomWordsArgs&, CallContext&) -> R {
                                 auto words = get_custom_words(*settings);
                                 if (!words) return std::move(words).take_error();
                                 return Json(*words);
                               });
  sink.add<SetCustomWordsArgs>("set_custom_words", Runs::Task,
                               [settings](const SetCustomWordsArgs& a, CallContext&) -> R {
                                 return bridge::null_or_error(set_custom_words(*settings, a.words));
                               });
  sink.add<SetAutoPasteArgs>("set_auto_paste_cmd", Runs::Main,
                             [settings](const SetAutoPasteArgs& a, CallContext&) -> R {
                               return bridge::null_or_error(set_auto_paste_cmd(*settings, a.on));
                             });
  sink.add<DismissExtensionTipArgs>(
      "dismiss_extension_tip", Runs::Main,
      [settings](const DismissExtensionTipArgs&, CallContext&) -> R {
        return bridge::null_or_error(dismiss_extension_tip(*settings));
      });
}

}  // namespace tv
