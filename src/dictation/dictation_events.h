// The events a dictation sends to the pages, besides those of its capture
// (audio/audio_events.h).
#pragma once

#include <cstddef>
#include <string>

#include "audio/audio_events.h"
#include "bridge/page_events.h"
#include "config/event_payloads.h"

namespace tv {

// A start was refused until the program is updated.
inline constexpr bridge::Event<bridge::Null> kUpdateRequiredEvent{"update-required"};
inline constexpr bridge::Event<bridge::Null> kRecordingStoppedEvent{"recording-stopped"};
inline constexpr bridge::Event<bridge::Null> kTranscribingStartedEvent{"transcribing-started"};
// The stop found nothing to send (no recording ran).
inline constexpr bridge::Event<bridge::Null> kTranscribingCancelledEvent{"transcribing-cancelled"};
// The text of a finished dictation.
inline constexpr bridge::Event<std::string> kTranscriptionResultEvent{"transcription-result"};
inline constexpr bridge::Event<HeldState> kHeldChangedEvent{"held-changed"};
// A held dictation's text is on the clipboard for the user to paste.
inline constexpr bridge::Event<bridge::Null> kHeldCopiedEvent{"held-copied"};
// How many recordings wait for delivery.
inline constexpr bridge::Event<std::size_t> kPendingChangedEvent{"pending-changed"};
// A recording left by an earlier run was delivered.
inline constexpr bridge::Event<bridge::Null> kRecordingRecoveredEvent{"recording-recovered"};
// The call key was pressed: the bar starts or stops the call.
inline constexpr bridge::Event<bridge::Null> kInterviewToggleRequestedEvent{
    "interview-toggle-requested"};

}  // namespace tv
