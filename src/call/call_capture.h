// The two capture threads of a call: "interview-mic" (side `you`) and
// "interview-system-audio" (side `them`, the sound the computer plays).
// Every 100 ms each takes what was captured since its last pass, turns it
// into 16 kHz mono, shows its level, appends it to the side's recording
// track and hands it as one chunk to the side's audio queue. The
// system-audio thread opens the loopback only once the microphone has
// opened, has failed or 3 s have passed, and a short waiter tells the pages
// when that open takes longer than 700 ms. A microphone that gives only
// digital silence is reported once.
//
// Threads: each thread owns its context. The microphone buffer is shared
// with the input stream's callback thread under its own lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "call/call_audio_feed.h"
#include "call/call_seams.h"
#include "port/audio_input.h"
#include "runtime/channel.h"
#include "runtime/result.h"

namespace tv::call {

inline constexpr std::string_view kNoMicrophone = "No microphone found";
inline constexpr std::string_view kMicrophoneWontOpen = "Couldn't open the microphone";
inline constexpr std::string_view kMicrophoneSilent =
    "Your microphone is giving Talvoruna only silence, so your side isn't heard. Check it's "
    "plugged in and not muted, and that Settings \u2192 Privacy & security \u2192 Microphone "
    "lets desktop apps use it.";
inline constexpr std::string_view kMicrophoneDidntStart =
    "Your microphone didn't start, so your side won't be heard. The call audio still is.";

inline constexpr auto kCapturePass = std::chrono::milliseconds(100);
inline constexpr auto kMicVerdictWait = std::chrono::seconds(3);
inline constexpr auto kPermissionWait = std::chrono::milliseconds(700);
inline constexpr std::uint32_t kSilentPassesReported = 30;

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

// The loopback capture as the system-audio thread uses it.
class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;  // closes the capture
  // Everything captured since the last drain, 16 kHz mono.
  virtual std::vector<float> drain() = 0;
};

// Where a call's audio comes from.
struct CallAudioInputs {
  std::shared_ptr<port::AudioHost> host;  // the microphone
  // Opens the loopback of the default output device, or the error text.
  std::function<Result<std::unique_ptr<SystemAudioSource>>()> open_system_audio;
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

void run_call_mic_thread(CallCaptureContext ctx);
void run_call_system_audio_thread(CallCaptureContext ctx);

// The first chunk's sample position: the elapsed time in 16 kHz samples
// (rounded down) less the chunk's own length, and 0 when that is negative.
std::uint64_t first_chunk_position(std::chrono::nanoseconds elapsed, std::size_t samples);

}  // namespace tv::call
