// The records the back-end hands to the pages in events and small command
// replies, and the enumerations they carry. Each record is described once
// for the pages (bridge/page_values.h): written as one compact JSON object
// with its keys in a fixed order, and typed in the pages' generated module;
// the back-end never reads them back. Keys marked "null when absent" are
// always written; keys marked "left out when absent" are not written
// without a value.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/page_values.h"
#include "runtime/strict_json.h"

namespace tv {

// Which side of a call: this computer's microphone or the other participants.
enum class SpeakerSide { You, Them };
std::string_view json_name(SpeakerSide side);  // "you", "them"
constexpr std::array<SpeakerSide, 2> page_values(SpeakerSide) {
  return {SpeakerSide::You, SpeakerSide::Them};
}

// How a call stop was requested; only ever written in log lines.
enum class CallEndKind { End, EndedElsewhere, Leave };
std::string_view log_name(CallEndKind kind);  // "End", "EndedElsewhere", "Leave"

enum class PreviewState { Listening, Finishing, Done, Error };
std::string_view json_name(PreviewState state);  // "listening", "finishing", "done", "error"
constexpr std::array<PreviewState, 4> page_values(PreviewState) {
  return {PreviewState::Listening, PreviewState::Finishing, PreviewState::Done,
          PreviewState::Error};
}

// One update of the live dictation preview: final, partial, state, and
// message (left out when absent; present only with "error").
struct PreviewUpdate {
  std::string final_text;
  std::string partial;
  PreviewState state = PreviewState::Listening;
  std::optional<std::string> message;
  TV_PAGE_RECORD(PreviewUpdate, TV_KEY(final_text, "final"), TV_KEY(partial, "partial"),
                 TV_KEY(state, "state"), TV_KEY_IF_SET(message, "message"));
};

// The reply of platform_info: this system, whose keys the pages lay out as
// a PC's (Ctrl, never Cmd), named as its own (the Win key is Super).
struct PlatformInfo {
  std::string os = "linux";
  std::string hotkey_label = "Ctrl+Super";
  bool needs_accessibility = false;
  bool needs_system_audio_permission = false;
  bool agent_mode = true;
  // Whether the held dictation key can reach the program on this desktop.
  // Not on a Wayland desktop where neither the shortcuts portal nor a
  // compositor binding has shown it can: the pages then name the float
  // button, never a key that nothing hears.
  bool hold_key_seen = true;
  TV_PAGE_RECORD(PlatformInfo, TV_KEY(os, "os"), TV_KEY(hotkey_label, "hotkeyLabel"),
                 TV_KEY(needs_accessibility, "needsAccessibility"),
                 TV_KEY(needs_system_audio_permission, "needsSystemAudioPermission"),
                 TV_KEY(agent_mode, "agentMode"), TV_KEY(hold_key_seen, "holdKeySeen"));
};

// The live-transcription connection of one side of a call.
struct ChannelState {
  SpeakerSide speaker = SpeakerSide::You;
  bool connected = false;
  TV_PAGE_RECORD(ChannelState, TV_KEY(speaker, "speaker"), TV_KEY(connected, "connected"));
};

// The loudness of one side; a level that is not finite is written as null.
struct AudioLevel {
  SpeakerSide speaker = SpeakerSide::You;
  float level = 0;
  TV_PAGE_RECORD(AudioLevel, TV_KEY(speaker, "speaker"), TV_KEY(level, "level"));
};

// The running call.
struct LiveCallInfo {
  std::string id;
  std::string mode;
  std::uint64_t elapsed_secs = 0;
  TV_PAGE_RECORD(LiveCallInfo, TV_KEY(id, "id"), TV_KEY(mode, "mode"),
                 TV_KEY(elapsed_secs, "elapsed_secs"));
};

// A suggested answer has begun to stream.
struct AnswerStart {
  std::string question;
  std::string depth;
  TV_PAGE_RECORD(AnswerStart, TV_KEY(question, "question"), TV_KEY(depth, "depth"));
};

// A call has ended: always the ten keys, `reason` and `recording_id` null
// when absent.
struct CallStopped {
  std::string id;
  std::string session_id;
  std::string mode;
  std::uint64_t secs = 0;
  bool saved = false;
  std::optional<std::string> reason;
  bool left = false;
  std::optional<std::string> recording_id;
  bool needs_recovery = false;
  bool discarded = false;
  TV_PAGE_RECORD(CallStopped, TV_KEY(id, "id"), TV_KEY(session_id, "session_id"),
                 TV_KEY(mode, "mode"), TV_KEY(secs, "secs"), TV_KEY(saved, "saved"),
                 TV_KEY(reason, "reason"), TV_KEY(left, "left"),
                 TV_KEY(recording_id, "recording_id"), TV_KEY(needs_recovery, "needs_recovery"),
                 TV_KEY(discarded, "discarded"));
};

// Each record's page form (as bridge::to_page_json writes it).
json::Json to_json(const PreviewUpdate& value);
json::Json to_json(const PlatformInfo& value);
json::Json to_json(const ChannelState& value);
json::Json to_json(const AudioLevel& value);
json::Json to_json(const LiveCallInfo& value);
// The reply of interview_live_info: null while no call runs.
json::Json to_json(const std::optional<LiveCallInfo>& value);
json::Json to_json(const AnswerStart& value);
json::Json to_json(const CallStopped& value);

}  // namespace tv
