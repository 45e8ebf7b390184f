/*
 * Gives the event enumerations their texts and the event records their JSON. The records pass
 * through one generic writer, which follows the key list declared in each record, so a key is
 * changed there and not here.
 */
#include "config/event_payloads.h"

#include <nlohmann/json.hpp>

namespace tv {

using json::Json;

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
  // Reached only by a value outside the enumeration, which is then shown as an error and not as a
  // preview still running.
  return "error";
}

Json to_json(const PreviewUpdate& v) { return bridge::to_page_json(v); }
Json to_json(const PlatformInfo& v) { return bridge::to_page_json(v); }
Json to_json(const ChannelState& v) { return bridge::to_page_json(v); }
Json to_json(const AudioLevel& v) { return bridge::to_page_json(v); }
Json to_json(const LiveCallInfo& v) { return bridge::to_page_json(v); }
// An empty optional becomes a JSON null, not an object with empty fields.
Json to_json(const std::optional<LiveCallInfo>& v) { return bridge::to_page_json(v); }
Json to_json(const AnswerStart& v) { return bridge::to_page_json(v); }
Json to_json(const CallStopped& v) { return bridge::to_page_json(v); }

}  // namespace tv
