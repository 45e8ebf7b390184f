// The lines of a running call: accepting a finished line (the echo test of
// `you` lines, the kept list, the event, the queue for the service and the
// start of the line sender), the copy of the transcript an answer works
// from with its question, the answer line objects, and speaker labels.
//
// Threads: any task of the call; each function takes at most one of the
// session's locks at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call/call_events.h"
#include "call/call_session.h"
#include "call/stt_tokens.h"

namespace tv::call {

inline constexpr auto kEchoWindow = std::chrono::seconds(10);

void emit_call_segment(CallSession& session, SpeakerSide side, std::optional<std::string> label,
                       std::string text, std::uint64_t t0_ms, std::uint64_t t1_ms);

// The kept lines, then the unfinished words of `them` and of `you`.
std::vector<TranscriptLine> snapshot_transcript(CallSession& session);
// The question an answer is asked for.
std::string collect_recent_lines(const std::vector<TranscriptLine>& lines,
                                 std::optional<SteadyTime> since);

struct AnswerLine {
  SpeakerSide side = SpeakerSide::You;
  std::optional<std::string> label;
  std::string text;
};
json::Json answer_line_objects(const std::vector<AnswerLine>& lines);
// The last n Unicode scalar values (the whole text when not longer).
std::string last_chars(std::string_view text, std::size_t n);
std::string answer_timeout_text(std::string_view mode);

struct TrackRun {
  std::uint64_t stream_start = 0;
  std::uint64_t track_start = 0;
  std::uint64_t length = 0;
};
// Track milliseconds (start, end) of the utterance, capped at `elapsed_ms`.
std::pair<std::uint64_t, std::uint64_t> map_utterance_to_track(const Utterance& u,
                                                               const std::vector<TrackRun>& runs,
                                                               std::uint64_t elapsed_ms);

// "Speaker {}" / "Speaker {} (part {})", or the voice book's answer.
SpeakerLabelAnswer call_speaker_name(const std::shared_ptr<CallVoice>& voice, const Utterance& u,
                                     std::uint64_t start_ms, std::uint64_t end_ms);
std::string speaker_label(const UtteranceSpeaker& speaker);

// A merge: the lines kept and queued under `old_label` take `new_label`,
// and so does every line stored later under `old_label` (its name settled
// before the merge).
void relabel_lines(CallSession& session, const std::string& old_label,
                   const std::string& new_label);

std::vector<tv::PersonLabel> person_labels(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& persons);

}  // namespace tv::call
