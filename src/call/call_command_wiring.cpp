#include "call/call_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_joining.h"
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
struct StartInterviewArgs {
  bridge::AppArg app;
  std::string mode;
  TV_COMMAND_ARGS(StartInterviewArgs, "string", TV_ARG(app, "app"), TV_ARG(mode, "mode"));
};
struct StopInterviewArgs {
  bridge::AppArg app;
  std::optional<std::string> reason;
  std::optional<bool> remote;
  std::optional<std::string> record_id;
  std::optional<bool> keep_call;
  TV_COMMAND_ARGS(StopInterviewArgs, "null", TV_ARG(app, "app"), TV_ARG(reason, "reason"),
                  TV_ARG(remote, "remote"), TV_ARG(record_id, "recordId"),
                  TV_ARG(keep_call, "keepCall"));
};
struct RejoinInterviewArgs {
  bridge::AppArg app;
  std::optional<std::string> session;
  TV_COMMAND_ARGS(RejoinInterviewArgs, "string | null", TV_ARG(app, "app"),
                  TV_ARG(session, "session"));
};
struct InterviewStateArgs {
  std::optional<bridge::AnyValue> since;
  TV_COMMAND_ARGS(InterviewStateArgs, "unknown", TV_ARG(since, "since"));
};

}  // namespace

void register_call_commands(bridge::CommandSink& sink, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground) {
  using bridge::CallContext;
  using bridge::Runs;
  using Answer = Result<json::Json>;
  if (!foreground) foreground = [] { return std::vector<std::pair<std::string, std::string>>(); };
  sink.add<InterviewIsActiveArgs>("interview_is_active", Runs::Main,
                                  [engine](const InterviewIsActiveArgs&, CallContext&) -> Answer {
                                    return json::Json(engine->current_call_session() != nullptr);
                                  });
  sink.add<InterviewLiveInfoArgs>("interview_live_info", Runs::Main,
                                  [engine](const InterviewLiveInfoArgs&, CallContext&) -> Answer {
                                    std::optional<tv::LiveCallInfo> info;
                                    if (auto s = engine->current_call_session())
                                      info = snapshot_live_info(*s);
                                    return tv::to_json(info);
                                  });
  sink.add<StartInterviewArgs>("start_interview", Runs::Task,
                               [engine](const StartInterviewArgs& a, CallContext&) -> Answer {
                                 auto id = start_interview(*engine, a.mode);
                                 if (!id) return std::move(id).take_error();
                                 return json::Json(*id);
                               });
  sink.add<StopInterviewArgs>(
      "stop_interview", Runs::Task, [engine](const StopInterviewArgs& a, CallContext&) -> Answer {
        CallStopRequest request;
        request.reason = a.reason;
        request.record_id = a.record_id;
        if (a.remote.value_or(false))
          request.kind = CallEndKind::EndedElsewhere;
        else if (a.keep_call.value_or(false))
          request.kind = CallEndKind::Leave;
        if (engine->tasks()) engine->tasks()->stop_call_session(engine->app(), std::move(request));
        return json::Json(nullptr);
      });
  sink.add<RejoinInterviewArgs>("rejoin_interview", Runs::Task,
                                [engine](const RejoinInterviewArgs& a, CallContext&) -> Answer {
                                  auto id = check_live_call(*engine, a.session, false);
                                  if (!id) return std::move(id).take_error();
                                  return *id ? json::Json(**id) : json::Json(nullptr);
                                });
  sink.add<InterviewStateArgs>(
      "interview_state", Runs::Task, [engine](const InterviewStateArgs& a, CallContext&) -> Answer {
        return interview_state(*engine, a.since ? **a.since : json::Json(nullptr));
      });
  sink.add<MeetCallOpenArgs>(
      "meet_call_open", Runs::Task, [foreground](const MeetCallOpenArgs&, CallContext&) -> Answer {
        for (const auto& [name, title] : foreground())
          if (!name.empty() && !title.empty() && detect_meet_call(name, title))
            return json::Json(true);
        return json::Json(false);
      });
}

void CallSubsystem::register_commands(bridge::CommandSink& sink) {
  register_call_commands(sink, engine_, [ports = ports_] { return read_foreground_title(*ports); });
}

}  // namespace tv::call
