#include "history/history_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "history/history_commands.h"

namespace tv {

void register_history_commands(app::CommandRegistry& r) {
  using app::Invocation;
  r.register_command("get_history_cmd", [](Invocation&) { return get_history_cmd(); });
  r.register_command("search_history_cmd",
                     [](Invocation& inv) { return search_history_cmd(inv.text("query")); });
  r.register_command("delete_history_entry_cmd",
                     [](Invocation& inv) { return delete_history_entry_cmd(inv.text("id")); });
  r.register_command("clear_history_cmd", [](Invocation&) { return clear_history_cmd(); });
  r.register_command("sync_history_now", [](Invocation&) { return sync_history_now(); });
}

}  // namespace tv
