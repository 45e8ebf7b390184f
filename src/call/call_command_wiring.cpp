#include "call/call_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_start.h"
#include "call/meet_detection.h"
#include "platform/window_queries.h"

namespace tv::call {

void register_call_commands(app::CommandRegistry& r, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground) {
  using app::Invocation;
  using Answer = Result<json::Json>;
  if (!foreground) foreground = [] { return read_foreground_title(); };
  r.register_command("interview_is_active", [engine](Invocation&) -> Answer {
    return json::Json(engine->current_call_session() != nullptr);
  });
  r.register_command("interview_live_info", [engine](Invocation&) -> Answer {
    std::optional<tv::LiveCallInfo> info;
    if (auto s = engine->current_call_session()) info = snapshot_live_info(*s);
    return tv::to_json(info);
  });
  r.register_command("meet_call_open", [foreground](Invocation&) -> Answer {
    for (const auto& [name, title] : foreground())
      if (!name.empty() && !title.empty() && detect_meet_call(name, title)) return json::Json(true);
    return json::Json(false);
  });
}

}  // namespace tv::call
