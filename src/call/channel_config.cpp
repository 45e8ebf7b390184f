/*
 * Builds the configuration message for one side's connection and keeps the runs that tie sent
 * samples to call time. Both JSON texts go through one compact writer.
 */
#include "call/channel_config.h"

#include <nlohmann/json.hpp>

#include "call/call_text.h"

namespace tv::call {

namespace {

// Bytes that aren't valid UTF-8 are replaced; the default handler would throw.
std::string compact(const json::Json& j) {
  return j.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace

std::string build_call_stt_config(std::string_view session_id, SpeakerSide side,
                                  std::string_view mode, const json::Json& stt_context) {
  // Inserted in ascending key order; the object keeps that order.
  json::Json o = json::Json::object();
  o["audio_format"] = "pcm_s16le";
  o["client_reference_id"] =
      "interview-" + std::string(session_id) + "-" + std::string(side_text(side));
  if (stt_context.is_object()) o["context"] = stt_context;
  o["enable_endpoint_detection"] = true;
  if (side == SpeakerSide::Them && is_meeting_mode(mode)) o["enable_speaker_diarization"] = true;
  o["language_hints"] = json::Json::array({"en"});
  o["model"] = std::string(kCallSttModel);
  o["num_channels"] = 1;
  o["sample_rate"] = 16000;
  return compact(o);
}

// After 1600 samples from 0 ms the run ends at 1600. A chunk at 102 ms starts at 1632, 32 away,
// and extends it; one at 103 ms starts at 1648, 48 away, and opens a run at stream position 1600.
void extend_time_map(std::vector<TrackRun>& map, std::uint64_t call_ms, std::uint64_t samples) {
  const std::uint64_t c = call_ms * kSamplesPerMs;
  if (map.empty()) {
    map.push_back(TrackRun{0, c, samples});
    return;
  }
  TrackRun& last = map.back();
  const std::uint64_t end = last.track_start + last.length;
  // The larger is the minuend because unsigned subtraction would wrap.
  const std::uint64_t distance = end > c ? end - c : c - end;
  if (distance >= kTimeMapGap) {
    map.push_back(TrackRun{last.stream_start + last.length, c, samples});
  } else {
    last.length += samples;
  }
}

std::string json_form(const json::Json* value) {
  if (!value) return "null";
  return compact(*value);
}

}  // namespace tv::call
