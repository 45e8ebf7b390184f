// Call audio for tests that need none: no microphone, and a loopback that
// cannot be opened (with `why` as the reason the call shows).
#pragma once

#include <memory>
#include <string>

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

}  // namespace tv::testing
