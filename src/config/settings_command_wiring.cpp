#include "config/settings_command_wiring.h"

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "config/settings_commands.h"
#include "config/settings_store.h"
#include "runtime/assign_or_return.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
using json::Json;

struct GetSettingsArgs {
  TV_COMMAND_ARGS(GetSettingsArgs);
};
struct SaveSettingsArgs {
  bridge::SettingsJson settings;
  TV_COMMAND_ARGS(SaveSettingsArgs, TV_ARG(settings, "settings"));
};
struct GetCustomWordsArgs {
  TV_COMMAND_ARGS(GetCustomWordsArgs);
};
struct SetCustomWordsArgs {
  std::vector<std::string> words;
  TV_COMMAND_ARGS(SetCustomWordsArgs, TV_ARG(words, "words"));
};
struct SetAutoPasteArgs {
  bool on = false;
  TV_COMMAND_ARGS(SetAutoPasteArgs, TV_ARG(on, "on"));
};
struct DismissExtensionTipArgs {
  TV_COMMAND_ARGS(DismissExtensionTipArgs);
};

}  // namespace

Status check_settings_argument(const json::Json& value) {
  TV_ASSIGN_OR_RETURN(auto record, settings_from_json(value));
  return {};
}

void SettingsSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.set_settings_check(check_settings_argument);
  // The commands may outlive this object in the registry: they share the
  // service.
  auto settings = settings_;

  sink.add<GetSettingsArgs>(
      "get_settings_cmd", Runs::Task,
      [settings](const GetSettingsArgs&, CallContext&) -> Result<bridge::JsonRecord> {
        TV_ASSIGN_OR_RETURN(auto record, get_settings_cmd(*settings));
        return bridge::JsonRecord{settings_to_json(record)};
      });
  sink.add<SaveSettingsArgs>("save_settings_cmd", Runs::Task,
                             [settings](const SaveSettingsArgs& a, CallContext& c) -> Status {
                               // An object that is no settings record is an unreadable argument:
                               // the store is neither loaded nor written.
                               auto incoming = settings_from_json(*a.settings);
                               if (!incoming) {
                                 return c.argument_error(
                                     "settings", "not a settings record: " + incoming.error());
                               }
                               return save_settings_cmd(*settings, *incoming);
                             });
  sink.add<GetCustomWordsArgs>(
      "get_custom_words", Runs::Task,
      [settings](const GetCustomWordsArgs&, CallContext&) { return get_custom_words(*settings); });
  sink.add<SetCustomWordsArgs>("set_custom_words", Runs::Task,
                               [settings](const SetCustomWordsArgs& a, CallContext&) -> Status {
                                 return set_custom_words(*settings, a.words);
                               });
  sink.add<SetAutoPasteArgs>("set_auto_paste_cmd", Runs::Main,
                             [settings](const SetAutoPasteArgs& a, CallContext&) -> Status {
                               return set_auto_paste_cmd(*settings, a.on);
                             });
  sink.add<DismissExtensionTipArgs>(
      "dismiss_extension_tip", Runs::Main,
      [settings](const DismissExtensionTipArgs&, CallContext&) -> Status {
        return dismiss_extension_tip(*settings);
      });
}

}  // namespace tv
