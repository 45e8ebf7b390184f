// The other side of a call, heard through the computer's sound output: a
// loopback capture of the default output device, mixed down to mono in the
// stream's callback and handed over at 16 kHz when the call's system-audio
// thread drains it. Also the callbacks of the call's microphone stream,
// which share the mix-down.
//
// Threads: the sample callbacks run on the audio backend's stream thread;
// drain() runs on the one thread that owns the capture. They meet only at
// the buffer's lock, held for one delivery's mix-down or one swap of the
// list, never while resampling.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "call/recording_files.h"
#include "port/audio_input.h"
#include "runtime/result.h"

namespace tv::call {

// Mono samples at the device's rate, filled by a stream callback.
struct SharedSampleBuffer {
  std::mutex mu;
  std::vector<float> samples;
};

// Appends the mono mix of interleaved samples: each group of `frame_width`
// samples (the last may be shorter) adds its sum divided by the frame width.
// 16-bit samples count 1/32768 each. One holding of the lock per delivery.
void mix_down(SharedSampleBuffer& buffer, std::span<const float> samples,
              std::uint16_t frame_width);
void mix_down(SharedSampleBuffer& buffer, std::span<const std::int16_t> samples,
              std::uint16_t frame_width);

class SystemAudioCapture {
 public:
  // Opens and starts the loopback of the host's default output device, or
  // answers the sentence the call shows in "Can't hear the other side: {}".
  static Result<std::unique_ptr<SystemAudioCapture>> open(port::AudioHost& host,
                                                          LogLine log = default_log());
  ~SystemAudioCapture();  // stops the stream

  // Everything captured since the last drain, mono, 16 kHz (maybe none).
  std::vector<float> drain();

  std::uint32_t device_rate() const { return rate_; }

 private:
  SystemAudioCapture(std::shared_ptr<SharedSampleBuffer> buffer, std::uint32_t rate)
      : buffer_(std::move(buffer)), rate_(rate), resampler_(new_resampler(rate, 16000)) {}

  std::shared_ptr<SharedSampleBuffer> buffer_;
  std::uint32_t rate_;
  Resampler resampler_;
  std::unique_ptr<port::InputStream> stream_;  // released first
};

// The call microphone's data callback: mixes F32 deliveries into `buffer`.
port::InputDataCallback call_mic_sample_callback(std::shared_ptr<SharedSampleBuffer> buffer,
                                                 std::uint16_t frame_width);
// The call microphone's error callback: logs "[interview] mic stream error: {}".
port::InputErrorCallback call_mic_error_callback(LogLine log = default_log());

}  // namespace tv::call
