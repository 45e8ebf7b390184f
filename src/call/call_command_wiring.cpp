/*
 * Binds the page's call commands to handlers that hold the engine by shared pointer, so the engine
 * lives as long as its registration does. A page's JSON arguments are read into one of the small
 * argument structs, the handler passes them on to the engine or a call function, and the result
 * goes back to the page. The two queries about the running call are registered as Runs::Main, the
 * others as Runs::Task. CallSubsystem supplies the engine and the window reader and declares the
 * events of a call.
 */
#include "call/call_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_events.h"
#include "call/call_joining.h"
#include "call/call_start.h"
#include "call/meet_detection.h"
#include "platform/window_queries.h"

namespace tv::call {

namespace {

struct InterviewIsActiveArgs {
  TV_COMMAND_ARGS(InterviewIsActiveArgs);
};
struct InterviewLiveInfoArgs {
  TV_COMMAND_ARGS(InterviewLiveInfoArgs);
};
struct MeetCallOpenArgs {
  TV_COMMAND_ARGS(MeetCallOpenArgs);
};
struct StartInterviewArgs {
  bridge::AppArg app;
  std::string mode;
  TV_COMMAND_ARGS(StartInterviewArgs, TV_ARG(app, "app"), TV_ARG(mode, "mode"));
};
// The quoted names are the JSON keys the page sends, so recordId and keepCall must keep their
// spelling even if the fields are renamed.
struct StopInterviewArgs {
  bridge::AppArg app;
  std::optional<std::string> reason;
  std::optional<bool> remote;
  std::optional<std::string> record_id;
  std::optional<bool> keep_call;
  TV_COMMAND_ARGS(StopInterviewArgs, TV_ARG(app, "app"), TV_ARG(reason, "reason"),
                  TV_ARG(remote, "remote"), TV_ARG(record_id, "recordId"),
                  TV_ARG(keep_call, "keepCall"));
};
struct RejoinInterviewArgs {
  bridge::AppArg app;
  std::optional<std::string> session;
  TV_COMMAND_ARGS(RejoinInterviewArgs, TV_ARG(app, "app"), TV_ARG(session, "session"));
};
struct InterviewStateArgs {
  std::optional<bridge::AnyValue> since;
  TV_COMMAND_ARGS(InterviewStateArgs, TV_ARG(since, "since"));
};

}  // namespace

void register_call_commands(bridge::CommandSink& sink, std::shared_ptr<CallEngine> engine,
                            ForegroundTitles foreground) {
  using bridge::CallContext;
  using bridge::Runs;
  // Calling an empty std::function throws, so a missing reader is replaced by one that lists no
  // windows; meet_call_open then answers false.
  if (!foreground) foreground = [] { return std::vector<std::pair<std::string, std::string>>(); };
  sink.add<InterviewIsActiveArgs>(
      "interview_is_active", Runs::Main,
      [engine](const InterviewIsActiveArgs&, CallContext&) -> Result<bool> {
        return engine->current_call_session() != nullptr;
      });
  sink.add<InterviewLiveInfoArgs>(
      "interview_live_info", Runs::Main,
      [engine](const InterviewLiveInfoArgs&,
               CallContext&) -> Result<std::optional<tv::LiveCallInfo>> {
        std::optional<tv::LiveCallInfo> info;
        // The local pointer keeps the session alive while it is read, even if the call leaves its
        // slot meanwhile. Without a call, info stays empty and the page gets null.
        if (auto s = engine->current_call_session()) info = snapshot_live_info(*s);
        return info;
      });
  sink.add<StartInterviewArgs>(
      "start_interview", Runs::Task,
      [engine](const StartInterviewArgs& a, CallContext&) -> Result<std::string> {
        return start_interview(*engine, a.mode);
      });
  sink.add<StopInterviewArgs>(
      "stop_interview", Runs::Task, [engine](const StopInterviewArgs& a, CallContext&) -> Status {
        CallStopRequest request;
        request.reason = a.reason;
        request.record_id = a.record_id;
        // remote wins over keepCall: with both true the kind is EndedElsewhere. With neither, the
        // request keeps its default kind.
        if (a.remote.value_or(false))
          request.kind = CallEndKind::EndedElsewhere;
        else if (a.keep_call.value_or(false))
          request.kind = CallEndKind::Leave;
        // With no tasks there is nobody to take the request, and the command still reports
        // success.
        if (engine->tasks()) engine->tasks()->stop_call_session(engine->app(), std::move(request));
        return {};
      });
  sink.add<RejoinInterviewArgs>(
      "rejoin_interview", Runs::Task,
      [engine](const RejoinInterviewArgs& a, CallContext&) -> Result<std::optional<std::string>> {
        return check_live_call(*engine, a.session, false);
      });
  sink.add<InterviewStateArgs>(
      "interview_state", Runs::Task, [engine](const InterviewStateArgs& a, CallContext&) {
        // The first star opens the optional, the second the AnyValue inside it. A missing since is
        // passed on as JSON null.
        return bridge::json_value(
            interview_state(*engine, a.since ? **a.since : json::Json(nullptr)));
      });
  sink.add<MeetCallOpenArgs>(
      "meet_call_open", Runs::Task,
      [foreground](const MeetCallOpenArgs&, CallContext&) -> Result<bool> {
        // Pairs lacking a name or a title are passed over, and the first window that matches ends
        // the search.
        for (const auto& [name, title] : foreground())
          if (!name.empty() && !title.empty() && detect_meet_call(name, title)) return true;
        return false;
      });
}

std::vector<bridge::EventDeclaration> CallSubsystem::events() const {
  using bridge::declaration_of;
  return {
      declaration_of(kCallOfferEvent),
      declaration_of(kAgentModeChangedEvent),
      declaration_of(kInterviewStartedEvent),
      declaration_of(kInterviewRejoinedEvent),
      declaration_of(kInterviewStoppingEvent),
      declaration_of(kInterviewStoppedEvent),
      declaration_of(kRecordingReadyEvent),
      declaration_of(kInterviewConnectionEvent),
      declaration_of(kInterviewSpeakersEvent),
      declaration_of(kInterviewErrorEvent),
      declaration_of(kInterviewStatusEvent),
      declaration_of(kInterviewLevelEvent),
      declaration_of(kInterviewSegmentEvent),
      declaration_of(kInterviewPartialEvent),
      declaration_of(kInterviewTranscriptionEvent),
      declaration_of(kInterviewPeopleEvent),
      declaration_of(kInterviewAnswerStartEvent),
      declaration_of(kInterviewAnswerDeltaEvent),
      declaration_of(kInterviewAnswerDoneEvent),
      declaration_of(kInterviewAnswerErrorEvent),
      declaration_of(kContextFilePickedEvent),
  };
}

void CallSubsystem::register_commands(bridge::CommandSink& sink) {
  // The closure holds its own share of the ports rather than this, so it stays valid if the
  // subsystem goes before the command sink.
  register_call_commands(sink, engine_, [ports = ports_] { return read_foreground_title(*ports); });
}

}  // namespace tv::call
