// The call's own work against the service while it runs and when it stops:
// the line sender (batches of the queued lines, back-off, refusals), the
// heartbeat of a quiet call, and the stop (bounded waits for the last words
// and the queued lines, the end request, the saving rule, the outcome and
// the hand-over of the recording). The live transcription channel is given
// as a function, so the channel that talks to the transcription service can
// be plugged in; without one each side's audio is drained unheard.
//
// Threads: every member runs on a task-runtime worker and may block it for
// one request or one short pause at a time; each waits on the call's clock
// (monotonic), so a test clock drives them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "call/call_ending.h"
#include "call/call_seams.h"
#include "call/call_session.h"

namespace tv::call {

using ChannelBody = std::function<void(CallApp app, std::shared_ptr<CallSession> session,
                                       SpeakerSide side, AudioQueueReceiver audio)>;

// Reads the side's audio until its queue closes, sending nothing.
void drain_channel_audio(CallApp app, std::shared_ptr<CallSession> session, SpeakerSide side,
                         AudioQueueReceiver audio);

// The time limits of the call's requests and waits.
struct LiveCallTimings {
  std::chrono::milliseconds segments_timeout{10'000};
  std::chrono::milliseconds heartbeat_timeout{5'000};
  std::chrono::milliseconds end_timeout{20'000};
  std::chrono::milliseconds delete_timeout{20'000};
  std::chrono::milliseconds heartbeat_every{5'000};
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds longest_backoff{15'000};
  std::chrono::milliseconds settle{300};
  std::chrono::milliseconds last_words{6'000};
  std::chrono::milliseconds queued_lines{8'000};
  std::chrono::milliseconds poll{100};
};

inline constexpr std::size_t kLineBatch = 50;

class LiveCallTasks : public CallTasks {
 public:
  struct Parts {
    CallSlot* slot = nullptr;
    StoppingCalls* stopping = nullptr;
    std::optional<std::filesystem::path> recordings;
    std::shared_ptr<CallShell> shell;           // required
    ChannelBody channel = drain_channel_audio;  // null: drained
    std::function<void()> wake_cloud_audio;
    LiveCallTimings timings;
  };
  // Throws MissingPart without the slot, the stopping list or the shell.
  explicit LiveCallTasks(Parts parts);

  void run_transcription_channel(CallApp app, std::shared_ptr<CallSession> session,
                                 SpeakerSide side, AudioQueueReceiver audio) override;
  void run_heartbeat(std::shared_ptr<CallSession> session) override;
  void run_line_sender(std::shared_ptr<CallSession> session) override;
  void stop_call_session(CallApp app, CallStopRequest request) override;

 private:
  Parts parts_;
};

}  // namespace tv::call
