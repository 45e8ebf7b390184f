#include "config/event_payloads.h"

#include <nlohmann/json.hpp>

namespace tv {

using json::Json;

std::string_view json_name(GateReason reason) {
  switch (reason) {
    case GateReason::Offline:
      return "offline";
    case GateReason::Server:
      return "server";
    case GateReason::SignIn:
      return "sign_in";
    case GateReason::Upgrade:
      return "upgrade";
  }
  return "server";
}

std::string_view log_name(GateReason reason) {
  switch (reason) {
    case GateReason::Offline:
      return "Offline";
    case GateReason::Server:
      return "Server";
    case GateReason::SignIn:
      return "SignIn";
    case GateReason::Upgrade:
      return "Upgrade";
  }
  return "Server";
}

std::string_view json_name(SpeakerSide side) { return side == SpeakerSide::Them ? "them" : "you"; }

std::string_view log_name(CallEndKind kind) {
  switch (kind) {
    case CallEndKind::End:
      return "End";
    case CallEndKind::EndedElsewhere:
      return "EndedElsewhere";
    case CallEndKind::Leave:
      return "Leave";
  }
  return "End";
}

std::string log_name(const PressKind& press) {
  switch (press.kind) {
    case PressKind::Kind::Toggle:
      return "Toggle";
    case PressKind::Kind::PushToTalkStart:
      return "PushToTalkStart";
    case PressKind::Kind::PushToTalkStop:
      return "PushToTalkStop";
    case PressKind::Kind::MaxLengthStop:
      return "MaxLengthStop(" + std::to_string(press.recording) + ")";
  }
  return "Toggle";
}

std::string_view json_name(HeldPhase phase) {
  switch (phase) {
    case HeldPhase::None:
      return "none";
    case HeldPhase::Sending:
      return "sending";
    case HeldPhase::Ready:
      return "ready";
    case HeldPhase::Waiting:
      return "waiting";
  }
  return "none";
}

std::string_view json_name(PreviewState state) {
  switch (state) {
    case PreviewState::Listening:
      return "listening";
    case PreviewState::Finishing:
      return "finishing";
    case PreviewState::Done:
      return "done";
    case PreviewState::Error:
      return "error";
  }
  return "error";
}

Json to_json(const HeldState& v) { return bridge::to_page_json(v); }
Json to_json(const PreviewUpdate& v) { return bridge::to_page_json(v); }
Json to_json(const PlatformInfo& v) { return bridge::to_page_json(v); }
Json to_json(const CallSegment& v) { return bridge::to_page_json(v); }
Json to_json(const ChannelState& v) { return bridge::to_page_json(v); }
Json to_json(const AudioLevel& v) { return bridge::to_page_json(v); }
Json to_json(const PersonLabel& v) { return bridge::to_page_json(v); }
Json to_json(const PersonMerge& v) { return bridge::to_page_json(v); }
Json to_json(const PeopleUpdate& v) { return bridge::to_page_json(v); }
Json to_json(const LiveCallInfo& v) { return bridge::to_page_json(v); }
Json to_json(const std::optional<LiveCallInfo>& v) { return bridge::to_page_json(v); }
Json to_json(const AnswerStart& v) { return bridge::to_page_json(v); }
Json to_json(const CallStopped& v) { return bridge::to_page_json(v); }

}  // namespace tv
