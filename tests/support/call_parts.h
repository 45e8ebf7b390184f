// The call engine's parts a test starts from: the stand-ins for the speaker
// voices, the people task and the windows, as for a call that has none of
// them. The test sets the rest (and replaces a stand-in) itself.
#pragma once

#include <memory>

#include "call/call_seams.h"
#include "call/call_start.h"

namespace tv::testing {

inline call::CallEngine::Parts call_parts_with_stand_ins() {
  call::CallEngine::Parts parts;
  parts.voices = std::make_shared<call::NoVoiceServices>();
  parts.assistant = std::make_shared<call::NoCallAssistant>();
  parts.shell = std::make_shared<call::NoCallShell>();
  return parts;
}

}  // namespace tv::testing
