#include "call/call_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_start.h"
#include "call/meet_detection.h"
#include "platform/window_queries.h"

namespace tv::call {

namespace {

struct InterviewIsActiveArgs {
  TV_COMMAND_ARGS(InterviewIsActiveArgs, "boolean");
};
struct InterviewLiveInfoArgs {
  TV_COMMAND_ARGS(InterviewLiveInfoArgs, "unknown");
};
struct MeetCallOpenArgs {
  TV_COMMAND_ARGS(MeetCallOpenArgs, "boolean");
};

}  // namespace

void register_call_commands(bridge::CommandSink& sink, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground) {
  using bridge::CallContext;
  using bridge::Runs;
  using Answer = Result<json::Json>;
  if (!foreground) foreground = [] { return read_foreground_title(); };
  sink.add<InterviewIsActiveArgs>(
      "interview_is_active", Runs::Main,
      [engine](const InterviewIsActiveArgs&, CallContext&) -> Answer {
        return json::Json(engine->current_call_session() != nullptr);
      });
  sink.add<InterviewLiveInfoArgs>(
      "interview_live_info", Runs::Main,
      [engine](const InterviewLiveInfoArgs&, CallContext&) -> Answer {
        std::optional<tv::LiveCallInfo> info;
        if (auto s = engine->current_call_session()) info = snapshot_live_info(*s);
        return tv::to_json(info);
      });
  sink.add<MeetCallOpenArgs>(
      "meet_call_open", Runs::Task, [foreground](const MeetCallOpenArgs&, CallContext&) -> Answer {
        for (const auto& [name, title] : foreground())
          if (!name.empty() && !title.empty() && detect_meet_call(name, title))
            return json::Json(true);
        return json::Json(false);
      });
}

}  // namespace tv::call
