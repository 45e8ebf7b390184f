// Call audio for tests: none at all (no microphone, and a loopback that
// cannot be opened, with `why` as the reason the call shows), or a
// voice-like sound to feed a scripted device, or both sides speaking on
// scripted devices in real time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "call/call_capture.h"
#include "port/testing/fake_audio_input.h"

namespace tv::testing {

inline call::CallAudioInputs no_call_audio(std::string why = "no output") {
  call::CallAudioInputs in;
  port::FakeAudioHost::Script script;
  script.has_device = false;
  in.host = std::make_shared<port::FakeAudioHost>(script);
  in.open_system_audio = [why](call::MonoSink,
                               const Clock&) -> Result<std::unique_ptr<call::SystemAudioSource>> {
    return err(why);
  };
  return in;
}

// 10 ms of a voice-like sound at 48 kHz stereo: a 120-220 Hz fundamental
// (raised by `pitch_shift`) with falling harmonics, opened and closed in
// syllables of about 200 ms; `frame` counts on across calls.
inline std::vector<float> speech_like(std::uint64_t& frame, double pitch_shift) {
  std::vector<float> out;
  out.reserve(480 * 2);
  for (int i = 0; i < 480; ++i, ++frame) {
    const double t = static_cast<double>(frame) / 48000.0;
    const double f0 = 120 + pitch_shift + 50 * std::sin(2 * std::numbers::pi * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    const float s = static_cast<float>(0.25 * v * syllable);
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

// Both sides speak on `audio` in real time, 10 ms a tick: the voice-like
// sound on the microphone and, pitched higher, on the sound output, for as
// long as `go_on(tick)` holds before a tick. The ticks played.
inline int speak_both_sides(port::FakeAudioHost& audio,
                            const std::function<bool(int tick)>& go_on) {
  std::uint64_t mic_frame = 0, out_frame = 0;
  const auto begin = std::chrono::steady_clock::now();
  int tick = 0;
  for (; go_on(tick); ++tick) {
    audio.deliver_f32(speech_like(mic_frame, 0));
    audio.deliver_loopback_f32(speech_like(out_frame, 60));
    std::this_thread::sleep_until(begin + (tick + 1) * std::chrono::milliseconds(10));
  }
  return tick;
}

}  // namespace tv::testing
