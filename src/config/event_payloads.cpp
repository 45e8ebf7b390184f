#include "config/event_payloads.h"

#include <cmath>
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

Json to_json(const HeldState& v) {
  Json j = Json::object();
  j["phase"] = json_name(v.phase);
  j["why"] = v.why ? Json(json_name(*v.why)) : Json(nullptr);
  return j;
}

Json to_json(const PreviewUpdate& v) {
  Json j = Json::object();
  j["final"] = v.final_text;
  j["partial"] = v.partial;
  j["state"] = json_name(v.state);
  if (v.message) j["message"] = *v.message;
  return j;
}

Json to_json(const PlatformInfo& v) {
  Json j = Json::object();
  j["os"] = v.os;
  j["hotkeyLabel"] = v.hotkey_label;
  j["needsAccessibility"] = v.needs_accessibility;
  j["needsSystemAudioPermission"] = v.needs_system_audio_permission;
  j["agentMode"] = v.agent_mode;
  return j;
}

Json to_json(const CallSegment& v) {
  Json j = Json::object();
  j["speaker"] = json_name(v.speaker);
  j["label"] = json::value_or_null(v.label);
  j["text"] = v.text;
  return j;
}

Json to_json(const ChannelState& v) {
  Json j = Json::object();
  j["speaker"] = json_name(v.speaker);
  j["connected"] = v.connected;
  return j;
}

Json to_json(const AudioLevel& v) {
  Json j = Json::object();
  j["speaker"] = json_name(v.speaker);
  j["level"] = std::isfinite(v.level) ? Json(json::float32_value(v.level)) : Json(nullptr);
  return j;
}

Json to_json(const PersonLabel& v) {
  Json j = Json::object();
  j["label"] = v.label;
  j["first_ms"] = v.first_ms;
  return j;
}

Json to_json(const PersonMerge& v) {
  Json j = Json::object();
  j["from"] = v.from;
  j["to"] = v.to;
  return j;
}

Json to_json(const PeopleUpdate& v) {
  Json j = Json::object();
  j["people"] = Json::array();
  for (const auto& p : v.people) j["people"].push_back(to_json(p));
  j["merged"] = Json::array();
  for (const auto& m : v.merged) j["merged"].push_back(to_json(m));
  return j;
}

Json to_json(const LiveCallInfo& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["mode"] = v.mode;
  j["elapsed_secs"] = v.elapsed_secs;
  return j;
}

Json to_json(const std::optional<LiveCallInfo>& v) { return v ? to_json(*v) : Json(nullptr); }

Json to_json(const AnswerStart& v) {
  Json j = Json::object();
  j["question"] = v.question;
  j["depth"] = v.depth;
  return j;
}

Json to_json(const CallStopped& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["session_id"] = v.session_id;
  j["mode"] = v.mode;
  j["secs"] = v.secs;
  j["saved"] = v.saved;
  j["reason"] = json::value_or_null(v.reason);
  j["left"] = v.left;
  j["recording_id"] = json::value_or_null(v.recording_id);
  j["needs_recovery"] = v.needs_recovery;
  j["discarded"] = v.discarded;
  return j;
}

namespace {

#define TV_SIDE_TS "\"you\" | \"them\""
#define TV_CALL_SEGMENT_TS "{ speaker: " TV_SIDE_TS "; label: string | null; text: string }"
#define TV_LIVE_CALL_TS "{ id: string; mode: string; elapsed_secs: number }"

constexpr EventDeclaration kEvents[] = {
    {"dictation-preview",
     "{ final: string; partial: string; state: \"listening\" | \"finishing\" | \"done\" | "
     "\"error\"; message?: string }"},
    {"held-changed",
     "{ phase: \"none\" | \"sending\" | \"ready\" | \"waiting\"; why: \"offline\" | "
     "\"server\" | \"sign_in\" | \"upgrade\" | null }"},
    {"interview-answer-start", "{ question: string; depth: string }"},
    {"interview-level", "{ speaker: " TV_SIDE_TS "; level: number | null }"},
    {"interview-partial", TV_CALL_SEGMENT_TS},
    {"interview-people",
     "{ people: { label: string; first_ms: number }[]; merged: { from: string; to: string }[] }"},
    {"interview-rejoined", TV_LIVE_CALL_TS},
    {"interview-segment", TV_CALL_SEGMENT_TS},
    {"interview-stopped",
     "{ id: string; session_id: string; mode: string; secs: number; saved: boolean; "
     "reason: string | null; left: boolean; recording_id: string | null; "
     "needs_recovery: boolean; discarded: boolean }"},
    {"interview-transcription", "{ speaker: " TV_SIDE_TS "; connected: boolean }"},
};

}  // namespace

std::span<const EventDeclaration> event_declarations() { return kEvents; }

}  // namespace tv
