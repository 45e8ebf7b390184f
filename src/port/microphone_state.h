// Whether the system lets the program hear the microphone. This platform has
// no privacy switch for it; the nearest honest fact is the state of the sound
// server's default input (PulseAudio, also served by PipeWire).
//
// Any thread may call it; it blocks for at most about a second while it asks
// the sound server, and never touches the audio device itself.
#pragma once

#include <memory>

namespace tv::port {

enum class MicrophoneState {
  NoSoundServer,  // no sound server answered
  NoInput,        // the server has no default input
  Muted,          // the default input is muted
  Live,           // the default input is there and not muted
};

class MicrophoneProbe {
 public:
  virtual ~MicrophoneProbe() = default;
  virtual MicrophoneState default_input_state() = 0;
};

}  // namespace tv::port
