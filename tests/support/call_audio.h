// Call audio for tests: none at all (no microphone, and a loopback that
// cannot be opened, with `why` as the reason the call shows), or a
// voice-like sound to feed a scripted device.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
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

}  // namespace tv::testing
