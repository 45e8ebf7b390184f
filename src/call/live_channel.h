// The live transcription channel of one side of a call: the side's audio
// queue streamed to the real-time service over a connection of its own,
// the token replies turned into the words shown while someone speaks and
// into final lines, the connection renewed (with a new key each time) for
// as long as the call runs, and the last words let in when the call stops.
//
// Threads: run_transcription_channel blocks its task for the life of the
// call. It waits on the audio queue, the connection's replies (read by the
// connection's own reader, never cancelled), the finalize signal and a
// 500-ms tick at once, and handles each that is ready in turn, starting
// from a random one each round. Its sends end at their deadline, at the
// connection's end and at the call's stop, so a server that stops reading
// or closes at once only costs a reconnect.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "call/call_app.h"
#include "call/call_audio_feed.h"
#include "call/call_session.h"
#include "call/channel_reconnect.h"

namespace tv::call {

inline constexpr auto kConnectLimit = std::chrono::seconds(8);
inline constexpr auto kChannelTick = std::chrono::milliseconds(500);
inline constexpr auto kKeepaliveAfter = std::chrono::seconds(8);
// How long one frame may take to be written before the connection counts
// as lost. Once the call is stopping a frame gets only a short grace, so a
// server that stopped reading cannot hold the stop.
inline constexpr auto kSendLimit = std::chrono::seconds(5);

struct LiveChannelDeps {
  std::shared_ptr<SttKeySource> keys;   // required: where each connection's key comes from
  std::shared_ptr<RetryPauses> pauses;  // null: pauses on the call's clock
  std::string url;                      // empty: the build's real-time address
  std::optional<std::string> ca_pem;    // tests: trust only this authority
  std::chrono::milliseconds connect_timeout = kConnectLimit;
  std::chrono::milliseconds send_timeout = kSendLimit;
};

class LiveChannelTasks {
 public:
  // `deps.keys` is required.
  explicit LiveChannelTasks(LiveChannelDeps deps);

  // Ends when the call stops (after its last words), when the side's queue
  // closes, or when the service has signed the user out. The engine holds
  // one unit of the session's lines_in_flight for it from before it starts
  // until it ends, so a stop waits for its last words. Events and the channel's
  // own log lines go through `app`.
  void run_transcription_channel(CallApp app, std::shared_ptr<CallSession> session,
                                 SpeakerSide side, AudioQueueReceiver audio);

 private:
  LiveChannelDeps deps_;
};

}  // namespace tv::call
