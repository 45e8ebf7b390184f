// The path of a call's audio from a capture thread to its side's live
// transcription channel: the bounded queue of 100-ms chunks that never makes
// the capture wait, the level meter shown in the bar (with the time each
// side last made a sound and a peak line in the log every 10 s), and the
// 16-bit PCM the live transcription service takes.
//
// Threads: each capture thread feeds its own queue with its own meter and
// skip counter; one channel task receives from the queue. CallSoundTimes
// is shared by both capture threads and read by the answer request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "call/call_app.h"
#include "call/call_recording.h"
#include "runtime/channel.h"

namespace tv::call {

struct CallAudioChunk {
  std::vector<float> samples;  // 16 kHz mono
  std::uint64_t ms = 0;        // first sample's time since the call start instant
};

inline constexpr std::size_t kCallAudioQueueChunks = 64;

// The two ends of one side's queue. Dropping either end closes the queue:
// the receiver then drains what is left and gets nothing; the sender's
// feeds report the queue closed.
class AudioQueueSender;
class AudioQueueReceiver;
std::pair<AudioQueueSender, AudioQueueReceiver> make_call_audio_queue(
    std::size_t chunks = kCallAudioQueueChunks);

class AudioQueueSender {
 public:
  AudioQueueSender() = default;
  AudioQueueSender(AudioQueueSender&&) noexcept = default;
  AudioQueueSender& operator=(AudioQueueSender&&) noexcept;
  ~AudioQueueSender();
  enum class Sent { Queued, Full, Closed };
  Sent try_send(CallAudioChunk chunk);

 private:
  friend std::pair<AudioQueueSender, AudioQueueReceiver> make_call_audio_queue(std::size_t);
  explicit AudioQueueSender(std::shared_ptr<Channel<CallAudioChunk>> q) : q_(std::move(q)) {}
  std::shared_ptr<Channel<CallAudioChunk>> q_;
};

class AudioQueueReceiver {
 public:
  AudioQueueReceiver() = default;
  AudioQueueReceiver(AudioQueueReceiver&&) noexcept = default;
  AudioQueueReceiver& operator=(AudioQueueReceiver&&) noexcept;
  ~AudioQueueReceiver();
  // Waits for the next chunk; nothing once the queue is closed and drained
  // (or when `stop` is requested).
  std::optional<CallAudioChunk> recv(std::stop_token stop = {});
  std::optional<CallAudioChunk> recv_until(SteadyTime deadline, const Clock& clock,
                                           std::stop_token stop = {});
  std::optional<CallAudioChunk> try_recv();
  // Without waiting: the next chunk, or whether the queue is only empty or
  // closed and drained.
  enum class Polled { Chunk, Empty, Ended };
  Polled poll(std::optional<CallAudioChunk>& chunk);
  // Raised after each chunk queued and at the close.
  void set_listener(std::shared_ptr<WakeSignal> listener);
  bool valid() const { return q_ != nullptr; }

 private:
  friend std::pair<AudioQueueSender, AudioQueueReceiver> make_call_audio_queue(std::size_t);
  explicit AudioQueueReceiver(std::shared_ptr<Channel<CallAudioChunk>> q) : q_(std::move(q)) {}
  std::shared_ptr<Channel<CallAudioChunk>> q_;
};

// Hands the chunk on without waiting. False when the queue is closed (the
// chunk is dropped). A full queue skips the chunk for the transcription
// only: the first skip of a stretch and the chunk that ends it each write
// one log line, labelled "mic" or "call".
bool feed_channel_audio(AudioQueueSender& queue, CallAudioChunk chunk, std::uint64_t& skipped,
                        std::string_view label, const LogLine& log);

// Clamped to [-1, 1], times 32767, truncated; NaN gives 0; low byte first.
std::vector<std::uint8_t> encode_pcm_s16le(std::span<const float> samples);

// When each side last had a chunk with a peak above 0.02, Unix ms (0:
// never). Kept for the life of the program, across calls.
struct CallSoundTimes {
  std::atomic<std::uint64_t> them{0};
  std::atomic<std::uint64_t> you{0};
  std::atomic<std::uint64_t>& of(SpeakerSide side) { return side == SpeakerSide::You ? you : them; }
};

struct CallLevelMeter {
  SteadyTime window_start{};
  float peak = 0;
  bool is_mic = false;
};
CallLevelMeter new_call_level_meter(bool is_mic, const Clock& clock);

// The chunk's level (RMS × 12, capped at 1; 0 for an empty chunk) as
// "interview-level"; the side's last sound time; the 10-second peak line.
void emit_call_level(CallLevelMeter& meter, const CallApp& app, CallSoundTimes& sounds,
                     std::span<const float> samples);
// The level alone (NaN samples left out).
float call_level(std::span<const float> samples);

}  // namespace tv::call
