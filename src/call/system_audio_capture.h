// The first stages of both sides of a call's audio, and the other side's
// source. A stream's callback only copies each delivery into the ring of a
// capture thread (audio/capture_thread.h); on that thread each buffer is
// mixed down to mono and resampled to 16 kHz, and both forms go to the
// side's sink. The other side of a call is heard through the computer's
// sound output: a loopback capture of the default output device on such a
// thread.
//
// Threads: the data callbacks run on the audio backend's stream thread and
// never wait; the stages and the sink run on the capture thread; open,
// wait_idle and the destructor on the thread that owns the capture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_thread.h"
#include "audio/resampler.h"
#include "call/recording_files.h"
#include "port/audio_input.h"
#include "runtime/clock.h"
#include "runtime/result.h"

namespace tv::call {

// Appends the mono mix of interleaved samples: each group of `frame_width`
// samples (the last may be shorter) adds its sum divided by the frame width.
// 16-bit samples count 1/32768 each.
void mix_down(std::vector<float>& out, std::span<const float> samples, std::uint16_t frame_width);
void mix_down(std::vector<float>& out, std::span<const std::int16_t> samples,
              std::uint16_t frame_width);

// What a side's capture thread hands on for each buffer: its mono mix at
// the device's rate, the same at 16 kHz, and when the buffer's last sample
// was captured. Both spans empty mark a gap (the sound server was away):
// the audio resumes at `at`.
using MonoSink = std::function<void(std::span<const float> device_mono,
                                    std::span<const float> mono_16k, SteadyTime at)>;

// One stream's ring and capture thread with the mix-down and resampling.
class MonoCapture {
 public:
  // Starts the thread `name` for a stream of `config` (F32 or I16
  // deliveries, either is taken); throws std::system_error when no thread
  // can be started.
  MonoCapture(std::string name, const port::InputConfig& config, const Clock& clock, MonoSink sink);
  ~MonoCapture();  // finish()
  MonoCapture(const MonoCapture&) = delete;
  MonoCapture& operator=(const MonoCapture&) = delete;

  // The stream's data callback: copies each delivery into the ring, stamped
  // with the clock's time. It holds the ring, so it may outlive this.
  port::InputDataCallback callback() const;
  // Every delivery so far has been through the sink.
  void wait_idle();
  // The rest of the ring through the sink, then the thread ends.
  void finish();
  std::uint64_t dropped_buffers() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class SystemAudioCapture {
 public:
  // Opens and starts the loopback of the host's default output device,
  // handing its audio to `sink` on the thread "call-audio-ring", or answers
  // the sentence the call shows in "Can't hear the other side: {}".
  static Result<std::unique_ptr<SystemAudioCapture>> open(port::AudioHost& host, MonoSink sink,
                                                          const Clock& clock = real_clock(),
                                                          LogLine log = default_log());
  ~SystemAudioCapture();  // stops the stream, then the ring's rest goes through the sink

  // Every delivery so far has been through the sink.
  void wait_idle();
  std::uint32_t device_rate() const { return rate_; }

 private:
  SystemAudioCapture(std::unique_ptr<MonoCapture> capture, std::uint32_t rate)
      : capture_(std::move(capture)), rate_(rate) {}

  std::unique_ptr<MonoCapture> capture_;
  std::uint32_t rate_;
  std::unique_ptr<port::InputStream> stream_;  // released first
};

// A call stream's notices as log lines: "{label} lost: {why}; reconnecting",
// "{label} back" and "{label} moved to "{device}"".
port::InputNoticeCallback stream_notice_logger(std::string label, LogLine log);

// The call microphone's error callback: logs "[interview] mic stream error: {}".
port::InputErrorCallback call_mic_error_callback(LogLine log = default_log());

}  // namespace tv::call
