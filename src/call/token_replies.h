// What becomes of the utterances a channel's token replies close: each is
// placed on the call's time line, named, remembered for the echo test of
// the user's own lines (`them` texts), and emitted at once or handed to the
// task that finishes it. And the last words of a connection when the call
// stops: the replies that still come after the end of the audio, read for a
// bounded time.
//
// Threads: both run on the channel's task; label_token_speakers never
// waits (background work goes to detached tasks).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "call/call_lines.h"
#include "call/call_session.h"
#include "call/stt_tokens.h"
#include "net/websocket_client.h"

namespace tv::call {

inline constexpr auto kDrainLimit = std::chrono::seconds(2);
inline constexpr auto kDrainWait = std::chrono::milliseconds(300);

// Whole milliseconds since the call's start instant (0 before it).
std::uint64_t call_time_ms(const CallSession& session);

void label_token_speakers(CallSession& session, const std::vector<TrackRun>& time_map,
                          SpeakerSide side, Utterance utterance);

// Reads replies for at most 2 s (each wait at most 300 ms) until one says
// `finished`; their closed utterances are labelled, their unfinished words
// are not shown. Nothing else of a reply counts.
void handle_stt_reply(CallSession& session, ws::IncomingChannel& incoming, TokenAccumulator& words,
                      const std::vector<TrackRun>& time_map, SpeakerSide side);

// A reply's members as the channel reads them.
struct SttReply {
  bool is_error = false;   // `error_message` is a text
  std::string error_code;  // JSON form of `error_code` ("null" when absent)
  std::string error_message;
  json::Json tokens = json::Json::array();  // `tokens` when it is an array
  bool finished = false;                    // `finished` is JSON true
};
// Nothing for a text that is not JSON; members are read from an object only.
std::optional<SttReply> read_stt_reply(std::string_view text);

}  // namespace tv::call
