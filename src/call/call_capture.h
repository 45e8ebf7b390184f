// The two sides of a call's audio: "interview-mic" (side `you`) and
// "interview-system-audio" (side `them`, the sound the computer plays).
// Each side thread opens its stream and then only watches for the call's
// stop; the stream's callback copies each delivery into the ring of a
// capture thread of its own, which mixes it down to 16 kHz mono and cuts
// it into 100-ms chunks: each chunk's level is shown, the chunk is appended
// to the side's recording track (the other side's also to the voice ring)
// and handed to the side's audio queue. The system-audio thread opens the
// loopback only once the microphone has opened, has failed or 3 s have
// passed, and a short waiter tells the pages when that open takes longer
// than 700 ms. A microphone that gives only digital silence is reported
// once.
//
// Threads: each side thread owns its context; the chunk stages run on the
// side's capture thread and end (finish) before the side thread returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "call/call_audio_feed.h"
#include "call/call_seams.h"
#include "call/system_audio_capture.h"
#include "port/audio_input.h"
#include "runtime/channel.h"
#include "runtime/result.h"

namespace tv::call {

inline constexpr std::string_view kNoMicrophone = "No microphone found";
inline constexpr std::string_view kMicrophoneWontOpen = "Couldn't open the microphone";
inline constexpr std::string_view kMicrophoneSilent =
    "Your microphone is giving Talvoruna only silence, so your side isn't heard. Check it's "
    "plugged in and not muted in your system's sound settings.";
inline constexpr std::string_view kMicrophoneDidntStart =
    "Your microphone didn't start, so your side won't be heard. The call audio still is.";

// How often a side thread looks whether the call stops or its queue closed.
inline constexpr auto kCapturePass = std::chrono::milliseconds(100);
// One chunk: 100 ms at 16 kHz.
inline constexpr std::size_t kChunkSamples = 1600;
inline constexpr auto kMicVerdictWait = std::chrono::seconds(3);
inline constexpr auto kPermissionWait = std::chrono::milliseconds(700);
inline constexpr std::uint32_t kSilentChunksReported = 30;
// A side that delivered no audio this long is told as missing on the island.
inline constexpr auto kAudioMissingAfter = std::chrono::seconds(3);
// What "interview-status" says when a side goes missing and comes back.
inline constexpr std::string_view kMicMissingStatus = "mic-unavailable";
inline constexpr std::string_view kMicBackStatus = "mic-back";
inline constexpr std::string_view kCallAudioMissingStatus = "call-audio-unavailable";
inline constexpr std::string_view kCallAudioBackStatus = "call-audio-back";

// The single-use link telling the system-audio thread whether the
// microphone opened. Dropping the sender without sending closes it.
class MicReadySender {
 public:
  MicReadySender() = default;
  explicit MicReadySender(std::shared_ptr<Channel<bool>> c) : c_(std::move(c)) {}
  MicReadySender(MicReadySender&&) noexcept = default;
  MicReadySender& operator=(MicReadySender&&) noexcept = default;
  ~MicReadySender() {
    if (c_) c_->close();
  }
  void send(bool opened) {
    if (c_) {
      c_->try_send(opened);
      c_->close();
      c_.reset();
    }
  }

 private:
  std::shared_ptr<Channel<bool>> c_;
};
std::pair<MicReadySender, std::shared_ptr<Channel<bool>>> make_mic_ready();

// The loopback capture as the system-audio thread holds it: it hands its
// audio to the sink it was opened with until it is dropped.
class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;  // closes the capture; the sink is done after it
};

// Opens the loopback of the default output device with `sink` (buffers
// stamped on `clock`), or answers the error text.
using OpenSystemAudio =
    std::function<Result<std::unique_ptr<SystemAudioSource>>(MonoSink sink, const Clock& clock)>;

// Where a call's audio comes from.
struct CallAudioInputs {
  std::shared_ptr<port::AudioHost> host;  // the microphone
  OpenSystemAudio open_system_audio;
};
// The microphone and the loopback of `host` (SystemAudioCapture).
CallAudioInputs host_call_audio_inputs(std::shared_ptr<port::AudioHost> host, LogLine log);

struct CallCaptureContext {
  MicReadySender mic_ready_sender;           // microphone thread
  std::shared_ptr<Channel<bool>> mic_ready;  // system-audio thread
  CallApp app;
  SteadyTime start_instant{};
  std::shared_ptr<std::atomic<bool>> capture_stop;
  AudioQueueSender audio;
  std::shared_ptr<CallRecording> recording;
  std::shared_ptr<CallVoice> voice;  // system-audio thread only
  std::shared_ptr<CallSoundTimes> sounds;
  CallAudioInputs inputs;
};

// One side's stages after the 16 kHz mix, on its capture thread: 100-ms
// chunks, each with its level, the silence check (microphone), the track,
// the voice ring (other side) and the queue.
class CallSidePipeline {
 public:
  // `ctx` outlives the pipeline's last buffer.
  CallSidePipeline(CallCaptureContext& ctx, SpeakerSide side);
  // Both spans empty: a gap, filled with silence on the track up to `at`.
  void on_buffer(std::span<const float> device_mono, std::span<const float> mono_16k,
                 SteadyTime at);
  // The capture has stopped at `now`: the track is filled with silence up
  // to that moment of the call, so a side that went quiet for lack of a
  // device still lasts as long as the call. The capture thread must be done.
  void finish(SteadyTime now);
  // The queue was found closed: the transcription takes no more audio (the
  // track still does).
  bool queue_closed() const { return closed_.load(); }
  // The highest magnitude at the device rate so far (NaN left out).
  float peak() const { return peak_.load(); }
  // When the last buffer of audio came (its capture time); nothing before
  // the first.
  std::optional<SteadyTime> last_audio() const;

 private:
  void hand_over(SteadyTime at, bool gap);
  void fill_silence(std::uint64_t samples, SteadyTime at);

  CallCaptureContext& ctx_;
  const SpeakerSide side_;
  CallLevelMeter meter_;
  std::vector<float> pending_;  // fewer than one chunk
  std::uint64_t position_ = 0;  // the next chunk's first sample in the call
  bool first_ = true;
  std::uint64_t skipped_ = 0;
  std::uint32_t silent_run_ = 0;
  bool silence_reported_ = false;
  std::atomic<float> peak_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> last_audio_ns_{0};  // since the call's start instant; 0: none yet
  std::atomic<bool> heard_{false};
};

void run_call_mic_thread(CallCaptureContext ctx);
void run_call_system_audio_thread(CallCaptureContext ctx);

// The first chunk's sample position: the elapsed time in 16 kHz samples
// (rounded down) less the chunk's own length, and 0 when that is negative.
std::uint64_t first_chunk_position(std::chrono::nanoseconds elapsed, std::size_t samples);

}  // namespace tv::call
