// The events the dictation's microphone capture sends to the pages.
#pragma once

#include <string>

#include "bridge/page_events.h"

namespace tv {

// The first audio of a recording has arrived.
inline constexpr bridge::Event<bridge::Null> kRecordingStartedEvent{"recording-started"};
// The loudest level of the last moment, to the bar (window "island").
inline constexpr bridge::Event<float> kAudioLevelEvent{"audio-level"};
// A sentence about a dictation that went wrong, for the user.
inline constexpr bridge::Event<std::string> kTranscriptionErrorEvent{"transcription-error"};

}  // namespace tv
