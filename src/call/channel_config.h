// What a live transcription channel of a call says to the real-time
// service and keeps about what it sent: the configuration message of a
// side (with the speaker split only where the other side of a meeting can
// hold several people), the map from positions in the audio sent on one
// connection to call time, and the JSON form of an error code in the logs.
//
// Thread-safety: plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "call/call_lines.h"
#include "call/call_recording.h"
#include "runtime/strict_json.h"

namespace tv::call {

inline constexpr std::string_view kCallSttModel = "stt-rt-v5";
inline constexpr std::uint64_t kSamplesPerMs = 16;
// A chunk that starts this many samples or more away from where the last
// run ends (either way) starts a new run.
inline constexpr std::uint64_t kTimeMapGap = 33;

// Compact JSON with the keys in ascending byte order. `context` only when
// `stt_context` is an object; the speaker split only on `them` in a
// meeting mode.
std::string build_call_stt_config(std::string_view session_id, SpeakerSide side,
                                  std::string_view mode, const json::Json& stt_context);

// Adds `samples` samples that were sent next, whose first sample lies at
// `call_ms` of call time.
void extend_time_map(std::vector<TrackRun>& map, std::uint64_t call_ms, std::uint64_t samples);

// A value as compact JSON (digits, a quoted text); "null" for none.
std::string json_form(const json::Json* value);

}  // namespace tv::call
